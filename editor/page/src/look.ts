// The author's finish turned into the custom properties both faceplates set on their plate.

import type { CSSProperties } from "react";
import type { Doc } from "./document";

export const faceplateDefaults = {
  finish: "aged",
  image: "",
  imageName: "",
  fit: "cover",
  opacity: 0.75,
  x: 50,
  y: 50,
  colour: "#18232d",
  text: "light",
};

export interface Finish {
  id: string;
  surface: string;
  ink: string;
  edge: string;
}

export const faceplateFinishes: ReadonlyArray<Finish> = [
  { id: "aged", surface: "linear-gradient(120deg,#ccc5a226,#25231e15 45%,#17140e55)", ink: "#151817", edge: "#80715c" },
  { id: "dark", surface: "linear-gradient(115deg,#101921ed,#2e3b47d9 32%,#080f19ed 64%,#172631ed)", ink: "#e3edf1", edge: "#657783" },
  { id: "gold", surface: "linear-gradient(115deg,#765023c7,#e5c36dcc 30%,#ae823fc2 62%,#ca9e4bd9)", ink: "#292014", edge: "#b99954" },
  { id: "silver", surface: "linear-gradient(115deg,#a0a9aec7,#e7edf0c9 30%,#929ea4cf 62%,#c4cfd4d9)", ink: "#17252d", edge: "#becad0" },
  { id: "grey", surface: "linear-gradient(115deg,#53595fd9,#929b9fc7 30%,#555e64d4 62%,#767f86df)", ink: "#f4f6f6", edge: "#9ca6ad" },
  { id: "custom", surface: "linear-gradient(115deg,#17232d,#2e3b47 35%,#0b141e 75%)", ink: "#e3edf1", edge: "#657783" },
];

const lightEmboss = "0 1px 1px #ffffff66";
const darkShadow = "0 1px 3px #000,0 -1px 1px #0009";

// A picture address goes into url("..."); quotes, backslashes and line breaks are escaped so the
// author's text cannot end the value early.
function cssUrl(address: string): string {
  return `url("${address.replace(/["\\\n\r\f]/g, (c) => "\\" + c.charCodeAt(0).toString(16) + " ")}")`;
}

export function faceplateStyle(document: Doc): CSSProperties {
  const settings = { ...faceplateDefaults, ...(document.appearance?.faceplate ?? {}) };
  const finish = faceplateFinishes.find((f) => f.id === settings.finish) ?? faceplateFinishes[0];
  const custom = finish.id === "custom";
  const darkText = settings.text === "dark";
  const emboss = finish.id === "aged" || finish.id === "gold" || finish.id === "silver" || (custom && darkText);

  return {
    "--face-grain": "repeating-linear-gradient(0deg,#ffffff06 0 1px,#00000008 1px 2px,transparent 2px 4px)",
    "--face-surface": custom ? `linear-gradient(${settings.colour},${settings.colour})` : finish.surface,
    "--face-ink": custom ? (darkText ? "#172029" : "#f0f5f7") : finish.ink,
    "--face-edge": finish.edge,
    "--face-image": custom && settings.image ? cssUrl(String(settings.image)) : "none",
    "--face-fit": settings.fit,
    "--face-opacity": settings.opacity,
    "--face-position": `${settings.x}% ${settings.y}%`,
    "--face-text-shadow": emboss ? lightEmboss : darkShadow,
  } as CSSProperties;
}
