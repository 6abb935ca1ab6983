import type { Doc, Edit } from "./document";
import { FaceplatePerformance } from "./FaceplatePerformance";
import { HardwareControl } from "./HardwareControl";
import { faceplateStyle } from "./look";

export interface PanelProps {
  document: Doc;
  edit: Edit;
}

const findNode = (document: Doc, id: unknown) => (document.synth?.nodes ?? []).find((n: any) => n?.id === id);

export function SynthFinishedPanel({ document, edit }: PanelProps) {
  const controls: any[] = document.synth?.controls ?? [];

  return (
    <div className="synth-finished-panel" style={faceplateStyle(document)}>
      <div className="faceplate-image-layer" aria-hidden="true" />
      <header>
        <h2>{document.name}</h2>
        <span>ZEVRIN · YOUR INSTRUMENT</span>
      </header>
      <div className="synth-macros">
        {controls.map((control, index) => (
          <HardwareControl
            key={index}
            label={control.label}
            value={Number(findNode(document, control.node)?.values?.[control.parameter] ?? 0)}
            onChange={(value) =>
              edit((d) => {
                const values = findNode(d, control.node)?.values;
                if (Array.isArray(values))
                  values[control.parameter] = value;
              })
            }
          />
        ))}
      </div>
      <FaceplatePerformance document={document} edit={edit} />
    </div>
  );
}
