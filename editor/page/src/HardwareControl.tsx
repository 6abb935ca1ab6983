import { useRef, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";

export interface HardwareControlProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  displayText?: string;
  keyboardStep?: number;
}

// 160 CSS pixels of vertical travel sweep the whole range.
const dragTravel = 160;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// Focus from a press is not keyboard focus: a focus() call from script would otherwise count as
// one and draw the keyboard ring after a plain drag. (The option is newer than TypeScript's DOM
// types; Chromium and WebKitGTK honour it, older engines ignore it.)
const pressFocus = { focusVisible: false } as FocusOptions;

export function HardwareControl({ label, value, onChange, displayText, keyboardStep = 0.01 }: HardwareControlProps) {
  const drag = useRef<{ y: number; value: number } | null>(null);
  const percent = Math.round(value * 100);

  const pointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.currentTarget.focus(pressFocus);
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { y: event.clientY, value };
  };

  const pointerMove = (event: PointerEvent<HTMLDivElement>) => {
    // Always measured from where the drag began, so rounding never accumulates.
    if (drag.current)
      onChange(clamp01(drag.current.value + (drag.current.y - event.clientY) / dragTravel));
  };

  const endDrag = () => {
    drag.current = null;
  };

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.shiftKey ? keyboardStep * 10 : keyboardStep;
    let next: number;
    switch (event.key) {
      case "ArrowUp":
      case "ArrowRight": next = value + step; break;
      case "ArrowDown":
      case "ArrowLeft": next = value - step; break;
      case "Home": next = 0; break;
      case "End": next = 1; break;
      default: return;
    }
    event.preventDefault();
    onChange(clamp01(next));
  };

  return (
    <div className="hardware-control">
      <span className="hardware-label">{label}</span>
      <div className="knob-ticks">
        <div
          className="photo-knob"
          tabIndex={0}
          role="slider"
          aria-label={label}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          aria-valuetext={displayText ?? `${percent} percent`}
          style={{ "--rotation": `${-135 + 270 * value}deg` } as CSSProperties}
          onPointerDown={pointerDown}
          onPointerMove={pointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onLostPointerCapture={endDrag}
          onKeyDown={keyDown}
        >
          <span className="knob-pointer" />
        </div>
      </div>
      <output>{displayText ?? <>{percent}<small>%</small></>}</output>
    </div>
  );
}
