// A hover and focus label drawn with plain elements and a static stylesheet (styles.css,
// `.hint-tip`): the component library's tooltip brought its positioning engine and
// transitions into the first page for a line of text.
import {
  cloneElement,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { createPortal } from 'react-dom';

type Placement = 'bottom' | 'top' | 'right';

// The library's delays and spacing, so the label shows and sits as it did.
const ENTER_DELAY = 100;
const GAP = 14;
const EDGE = 8;

interface ChildProps {
  onMouseEnter?: (e: MouseEvent<Element>) => void;
  onMouseLeave?: (e: MouseEvent<Element>) => void;
  onFocus?: (e: FocusEvent<Element>) => void;
  onBlur?: (e: FocusEvent<Element>) => void;
  onKeyDown?: (e: KeyboardEvent<Element>) => void;
  'aria-label'?: string;
}

// Where the label goes for an anchor box and the label's own size: beside the anchor on the
// side asked for, the other side when it does not fit, and kept inside the viewport.
export function hintPosition(
  anchor: { left: number; top: number; right: number; bottom: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  placement: Placement,
): { left: number; top: number } {
  const clamp = (v: number, max: number) => Math.max(EDGE, Math.min(v, max - EDGE));
  if (placement === 'right') {
    const left = anchor.right + GAP;
    const top = (anchor.top + anchor.bottom) / 2 - size.height / 2;
    return {
      left: left + size.width > viewport.width - EDGE ? anchor.left - GAP - size.width : left,
      top: clamp(top, viewport.height - size.height),
    };
  }
  const left = clamp((anchor.left + anchor.right) / 2 - size.width / 2, viewport.width - size.width);
  const below = anchor.bottom + GAP;
  const above = anchor.top - GAP - size.height;
  const fitsBelow = below + size.height <= viewport.height - EDGE;
  const fitsAbove = above >= EDGE;
  const top = placement === 'top' ? (fitsAbove || !fitsBelow ? above : below) : fitsBelow || !fitsAbove ? below : above;
  return { left, top };
}

export function Hint({
  title,
  placement = 'bottom',
  children,
}: {
  title: ReactNode;
  placement?: Placement;
  children: ReactElement<ChildProps>;
}) {
  const id = useId();
  const [anchor, setAnchor] = useState<Element | null>(null);
  const [spot, setSpot] = useState<{ left: number; top: number } | null>(null);
  const tip = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const own = children.props;

  const hide = () => {
    clearTimeout(timer.current);
    setAnchor(null);
    setSpot(null);
  };
  const show = (el: Element) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setAnchor(el), ENTER_DELAY);
  };
  useEffect(() => () => clearTimeout(timer.current), []);

  useLayoutEffect(() => {
    if (!anchor || !tip.current) return;
    const size = tip.current.getBoundingClientRect();
    setSpot(hintPosition(anchor.getBoundingClientRect(), size, { width: innerWidth, height: innerHeight }, placement));
  }, [anchor, placement, title]);
  // The label does not follow its anchor: it goes when the page under it moves.
  useEffect(() => {
    if (!anchor) return;
    const gone = () => hide();
    addEventListener('scroll', gone, true);
    addEventListener('resize', gone);
    return () => {
      removeEventListener('scroll', gone, true);
      removeEventListener('resize', gone);
    };
  }, [anchor]);

  const empty = title === '' || title === null || title === undefined || title === false;
  const open = !empty && anchor !== null;
  const named = typeof title === 'string';
  const child = cloneElement(children, {
    'aria-label': own['aria-label'] ?? (named && !empty ? title : undefined),
    ...(!named && open ? { 'aria-labelledby': id } : {}),
    onMouseEnter: (e: MouseEvent<Element>) => {
      own.onMouseEnter?.(e);
      show(e.currentTarget);
    },
    onMouseLeave: (e: MouseEvent<Element>) => {
      own.onMouseLeave?.(e);
      hide();
    },
    onFocus: (e: FocusEvent<Element>) => {
      own.onFocus?.(e);
      show(e.currentTarget);
    },
    onBlur: (e: FocusEvent<Element>) => {
      own.onBlur?.(e);
      hide();
    },
    onKeyDown: (e: KeyboardEvent<Element>) => {
      own.onKeyDown?.(e);
      if (e.key === 'Escape') hide();
    },
  } as ChildProps);

  return (
    <>
      {child}
      {open &&
        createPortal(
          <div
            ref={tip}
            role="tooltip"
            id={id}
            className="hint-tip"
            style={spot ? { left: spot.left, top: spot.top } : { left: 0, top: 0, visibility: 'hidden' }}
          >
            {title}
          </div>,
          document.body,
        )}
    </>
  );
}
