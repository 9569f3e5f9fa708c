// A file or folder icon in the chosen explorer style, and the style itself: stored in local
// storage and taken over at once when another window changes it.

import { useEffect, useState } from "preact/hooks";

import { readItem, writeItem } from "../../records/storage";
import { iconFor, iconStyleOf, ICON_STYLE_KEY, materialSrc, type IconStyle, type LineIcon } from "./iconMap";
import "./icons.css";

const listeners = new Set<(style: IconStyle) => void>();
let current: IconStyle | null = null;

export const iconStyle = () => (current ??= iconStyleOf(readItem(ICON_STYLE_KEY)));

export function setIconStyle(style: IconStyle): void {
  current = style;
  writeItem(ICON_STYLE_KEY, style);
  listeners.forEach((l) => l(style));
}

let following = false;
export function useIconStyle(): IconStyle {
  const [style, setStyle] = useState(iconStyle);
  useEffect(() => {
    if (!following) {
      following = true;
      window.addEventListener("storage", (e) => {
        if (e.key !== ICON_STYLE_KEY && e.key !== null) return;
        current = iconStyleOf(readItem(ICON_STYLE_KEY));
        listeners.forEach((l) => l(current!));
      });
    }
    listeners.add(setStyle);
    return () => listeners.delete(setStyle);
  }, []);
  return style;
}

// Line icons (stroke paths on a 16 × 16 grid): the page brings no icon font.
const PAGE = "M4 1.5h5l3.5 3.5v9a.5.5 0 0 1-.5.5H4a.5.5 0 0 1-.5-.5V2a.5.5 0 0 1 .5-.5zM9 1.5V5h3.5";
const MARKS: Record<LineIcon, string> = {
  file: "",
  "file-code": "M6.5 8 5 9.5 6.5 11M9.5 8 11 9.5 9.5 11",
  "file-braces": "M7 7.5c-.8 0-1 .4-1 1v.5c0 .5-.3.7-.8.7.5 0 .8.2.8.7v.6c0 .6.2 1 1 1M9 7.5c.8 0 1 .4 1 1v.5c0 .5.3.7.8.7-.5 0-.8.2-.8.7v.6c0 .6-.2 1-1 1",
  "file-text": "M6 8h4.5M6 10h4.5M6 12h3",
  "file-sheet": "M5.5 8h5v4.5h-5zM5.5 10.2h5M8 8v4.5",
  "file-terminal": "M5.5 8.5 7 10l-1.5 1.5M8 12h2.5",
  "file-lock": "M6 10h4v2.5H6zM6.8 10V9a1.2 1.2 0 0 1 2.4 0v1",
  "file-archive": "M7.5 2v1.5M8.5 3.5V5M7.5 5v1.5M8.5 6.5V8M7 9h2v2H7z",
  "file-image": "M5.5 12.5 7.5 10l1.5 1.5 1-1 1.5 2M7 8.2h.01",
  folder: "",
  "folder-open": "",
};
const FOLDER = "M1.5 4a1 1 0 0 1 1-1H6l1.5 1.5h6a1 1 0 0 1 1 1V12a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z";
const FOLDER_OPEN = "M1.5 12V4a1 1 0 0 1 1-1H6l1.5 1.5h5a1 1 0 0 1 1 1V7M1.5 12l2-5h11l-2 5.5h-10a1 1 0 0 1-1-.5z";

function LineSvg({ icon, tint }: { icon: LineIcon; tint: string | null }) {
  const d = icon === "folder" ? FOLDER : icon === "folder-open" ? FOLDER_OPEN : PAGE + MARKS[icon];
  return (
    <svg class={`file-icon tint-${tint ?? "none"}`} viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.1" stroke-linecap="round" stroke-linejoin="round">
      <path d={d} />
    </svg>
  );
}

export function FileIcon({ name, folder, open, style }: { name: string; folder: boolean; open?: boolean; style: IconStyle }) {
  const choice = iconFor(style, name, folder, open);
  if (choice.kind === "material") return <img class="file-icon" src={materialSrc(choice.name)} width="16" height="16" alt="" draggable={false} />;
  if (choice.kind === "badge")
    return (
      <span class="file-icon file-badge" style={{ color: choice.color, backgroundColor: `${choice.color}29` /* 16 % */ }} aria-hidden="true">
        {choice.label}
      </span>
    );
  return <LineSvg icon={choice.icon} tint={choice.tint} />;
}
