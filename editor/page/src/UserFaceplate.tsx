import { useState } from "react";
import { BoundControl, type StudioControl } from "./BoundControl";
import { FaceplatePerformance } from "./FaceplatePerformance";
import { faceplateStyle } from "./look";
import type { PanelProps } from "./SynthFinishedPanel";
import { writeTarget } from "./targets";

export function UserFaceplate({ document, edit }: PanelProps) {
  // The chosen page survives new documents while this plate stays mounted.
  const [chosenPage, setChosenPage] = useState(0);
  const pages: string[] = document.studio?.pages ?? [];
  const page = Math.max(0, Math.min(chosenPage, pages.length - 1));
  const controls: StudioControl[] = document.studio?.controls ?? [];
  const onPage = controls.map((control, index) => ({ control, index })).filter(({ control }) => control.page === page);

  return (
    <section className="photoreal-plugin custom-instrument user-faceplate" style={faceplateStyle(document)}>
      <div className="faceplate-image-layer" aria-hidden="true" />
      <i className="screw screw-tl" />
      <i className="screw screw-tr" />
      <i className="screw screw-bl" />
      <i className="screw screw-br" />
      <header className="faceplate-header">
        <div>
          <h1 title={document.name}>{document.name}</h1>
          <p>YOUR INSTRUMENT · YOUR CONTROLS</p>
        </div>
        <div className="plate-maker">
          ZEVRIN INSTRUMENTS
          <small>INSTRUMENT DESIGNER</small>
        </div>
      </header>
      <nav className="instrument-pages" aria-label="Instrument pages">
        {pages.map((name, index) => (
          <button key={index} type="button" aria-pressed={index === page} onClick={() => setChosenPage(index)}>
            {name}
          </button>
        ))}
      </nav>
      <div className="custom-controls">
        {onPage.map(({ control, index }) => (
          <div className="bound-control" key={index}>
            <BoundControl
              document={document}
              control={control}
              onChange={(value) => edit((d) => writeTarget(d, control.target, value))}
            />
          </div>
        ))}
      </div>
      {onPage.length === 0 && <p className="empty-panel">This page is empty. Add a control below.</p>}
      <FaceplatePerformance document={document} edit={edit} />
    </section>
  );
}
