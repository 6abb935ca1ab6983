// The one edit function: copy the document, apply the widget's mutation, then tell the processor
// about every value that changed. The processor answers only through the next "creation" event.

import { sendEvent } from "./bridge";
import { deepCopy, type Doc, type Mutation } from "./document";
import { readTarget } from "./targets";

type Send = (name: string, payload: Record<string, unknown>) => void;

function nodeValue(document: Doc, node: unknown, parameter: number): unknown {
  const found = (document.synth?.nodes ?? []).find((n: any) => n?.id === node);
  return found?.values?.[parameter];
}

/** Returns the edited copy; sends the events for it through send. */
export function applyEdit(before: Doc, mutation: Mutation, send: Send = sendEvent): Doc {
  const after = deepCopy(before);
  mutation(after);

  for (const flag of ["midiOut", "tempoSync"] as const)
    if (after.performance?.[flag] !== before.performance?.[flag])
      send(flag, { enabled: Boolean(after.performance?.[flag]) });

  if (after.synth) {
    for (const control of after.synth.controls ?? []) {
      const value = nodeValue(after, control.node, control.parameter);
      if (value !== nodeValue(before, control.node, control.parameter))
        send("control", { target: `synth.${control.node}.${control.parameter}`, value });
    }
  } else {
    // Every control takes part, so a value changed as a side effect (a role switching the
    // source) reaches the processor too; a target bound twice is sent twice.
    for (const control of after.studio?.controls ?? []) {
      const value = readTarget(after, control.target);
      if (value !== readTarget(before, control.target))
        send("control", { target: control.target, value });
    }
  }

  return after;
}
