import { echoDivisions, performanceSettings, setPerformance, type Doc, type Edit } from "./document";

export interface FaceplatePerformanceProps {
  document: Doc;
  edit: Edit;
}

interface SwitchProps {
  label: string;
  detail: string;
  on: boolean;
  onClick: () => void;
}

function PerformanceSwitch({ label, detail, on, onClick }: SwitchProps) {
  return (
    <button type="button" className="faceplate-performance-switch" aria-label={label} aria-pressed={on} onClick={onClick}>
      <span className="performance-lamp" aria-hidden="true" />
      <span className="performance-text">
        {label}
        <small>{detail}</small>
      </span>
      <strong>{on ? "ON" : "OFF"}</strong>
    </button>
  );
}

export function FaceplatePerformance({ document, edit }: FaceplatePerformanceProps) {
  const settings = performanceSettings(document);
  const hostTempo = Number(document.nativeHostTempo ?? 0);
  const tempoLine = settings.tempoSync && hostTempo > 0
    ? `Locked to ${Math.floor(hostTempo + 0.5)} BPM`
    : "Tempo sync · included";

  return (
    <section className="faceplate-performance" aria-label="MIDI and tempo controls">
      <div className="faceplate-performance-controls">
        <PerformanceSwitch
          label="MIDI Out"
          detail={document.generator ? "Generated notes" : "MIDI passthrough"}
          on={settings.midiOut}
          onClick={() => edit((d) => setPerformance(d, { midiOut: !settings.midiOut }))}
        />
        <PerformanceSwitch
          label="Follow song tempo"
          detail={tempoLine}
          on={settings.tempoSync}
          onClick={() => edit((d) => setPerformance(d, { tempoSync: !settings.tempoSync }))}
        />
        {settings.tempoSync && (
          <label className="faceplate-echo-timing">
            Echo timing
            <select
              aria-label="Faceplate echo timing"
              value={String(settings.division)}
              onChange={(event) => {
                const division = Number(event.target.value);
                edit((d) => setPerformance(d, { division }));
              }}
            >
              {echoDivisions.map((choice) => (
                <option key={choice.value} value={String(choice.value)}>{choice.label}</option>
              ))}
            </select>
          </label>
        )}
      </div>
    </section>
  );
}
