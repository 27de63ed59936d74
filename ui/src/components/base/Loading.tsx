// Static styles (styles.css, `.loading-dots`): the home page's test card draws them.
export function LoadingDots() {
  return (
    <div className="MuiBox-root loading-dots">
      {[0.5, 0.15, 0.5].map((delay, i) => (
        <div key={i} className="MuiBox-root loading-dots__dot" style={{ animationDelay: `${delay}s` }} />
      ))}
    </div>
  );
}
