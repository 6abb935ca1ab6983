import type { Doc } from "./document";
import { HardwareControl } from "./HardwareControl";
import { HardwareSelector } from "./HardwareSelector";
import { controlTargets, readTarget, type TargetEntry } from "./targets";

export interface StudioControl {
  kind: string;
  label: string;
  target: string;
  page: number;
}

export interface BoundControlProps {
  document: Doc;
  control: StudioControl;
  onChange: (value: number) => void;
}

// Used only if a document slipped past validation with a target the table lacks.
const fallbackRange: TargetEntry = { min: 0, max: 1, step: 0.01 };

/** Two decimals at most, without trailing zeros (0.5, 120, 0.33). */
export function shortNumber(value: number): string {
  return String(Math.round(value * 100) / 100);
}

export function BoundControl({ document, control, onChange }: BoundControlProps) {
  const range = controlTargets(document).get(control.target) ?? fallbackRange;
  const hostTempo = Number(document.nativeHostTempo ?? 0);
  const locked = control.target === "tempo" && document.performance?.tempoSync === true && hostTempo > 0;
  const shown = locked ? hostTempo : Number(readTarget(document, control.target));
  const displayText = range.options ? range.options[shown] ?? "" : shortNumber(shown);
  const span = range.max - range.min;

  switch (control.kind) {
    case "knob":
      return (
        <HardwareControl
          label={locked ? `${control.label} · SONG` : control.label}
          displayText={displayText}
          keyboardStep={range.step / span}
          value={Math.min(1, Math.max(0, (shown - range.min) / span))}
          onChange={(knob) => {
            if (!locked)
              onChange(range.min + knob * span);
          }}
        />
      );

    case "switch": {
      const on = shown !== 0;
      return (
        <label>
          <span>{control.label}</span>
          <button
            type="button"
            className={on ? "panel-switch on" : "panel-switch"}
            aria-label={control.label}
            aria-pressed={on}
            onClick={() => onChange(on ? 0 : 1)}
          >
            <span className="switch-lamp" aria-hidden="true" />
            {on ? "ON" : "OFF"}
            <span className="switch-grip" aria-hidden="true" />
          </button>
        </label>
      );
    }

    case "selector":
      return (
        <label>
          <span>{control.label}</span>
          <HardwareSelector
            label={control.label}
            value={shown}
            options={range.options ?? []}
            accent={document.appearance?.accent}
            onChange={onChange}
          />
        </label>
      );

    default:
      return (
        <label>
          <span>{control.label}</span>
          <output className="instrument-display">{displayText}</output>
        </label>
      );
  }
}
