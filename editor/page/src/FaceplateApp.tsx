import { useCallback, useEffect, useRef, useState } from "react";
import { listen, sendEvent } from "./bridge";
import type { Doc, Mutation } from "./document";
import { applyEdit } from "./edit";
import { SynthFinishedPanel } from "./SynthFinishedPanel";
import { UserFaceplate } from "./UserFaceplate";

export function FaceplateApp() {
  const [document, setDocument] = useState<Doc | null>(null);
  // Edits read the newest document even before React has re-rendered, so two edits in a row
  // build on each other.
  const current = useRef<Doc | null>(null);

  useEffect(() => {
    listen("creation", (payload: Doc) => {
      current.current = payload;
      setDocument(payload);
    });

    const root = window.document.getElementById("root");
    if (root && typeof ResizeObserver === "function")
      new ResizeObserver(() => sendEvent("height", { value: root.scrollHeight })).observe(root);

    sendEvent("ready", {});
    // Never unsubscribed: the page lives until the view unloads it.
  }, []);

  const edit = useCallback((mutation: Mutation) => {
    if (!current.current)
      return;
    const after = applyEdit(current.current, mutation);
    current.current = after;
    setDocument(after);
  }, []);

  if (!document)
    return null;

  return (
    <div className="tolva-app fitted-studio signal-master-workspace">
      <main className="shared-playing-panel">
        {document.synth
          ? <SynthFinishedPanel document={document} edit={edit} />
          : <UserFaceplate document={document} edit={edit} />}
      </main>
    </div>
  );
}
