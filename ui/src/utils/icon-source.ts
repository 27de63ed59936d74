// An icon text as the settings hold it: a web address (cached on download), a data URL, or
// SVG markup. Anything else shows no image.
export function iconSource(icon: string | undefined): { src: string; download: boolean } | null {
  const text = icon?.trim();
  if (!text) return null;
  if (text.startsWith('http')) return { src: text, download: true };
  if (text.startsWith('data')) return { src: text, download: false };
  if (text.startsWith('<svg')) return { src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`, download: false };
  return null;
}
