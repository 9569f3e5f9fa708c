// A project's gem emblem on a canvas: the cut's model in the project's colour, turning at
// 0.00045 rad/ms while spinning (not while frozen, under reduced motion, while hidden or while the
// window lacks the focus) on the shared spin clock.
//
// A spinning emblem draws its whole turn once, as a sheet of pictures on one canvas, and shows them
// in turn by moving the sheet behind a window of the emblem's size. Moving the sheet costs the page
// a repaint of the emblem's square and nothing else, where drawing on a canvas at every frame keeps
// the engine's display refresh running at its full rate in both processes for as long as it goes on.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { emblemModel, type Model, project, SCALE, turnPictures } from "./emblem";
import { emblemsFrozen, onMotion } from "../theme/motion";
import { spinEmblem, turning } from "./spinClock";
import { cutById, restingYaw } from "./stones";

const SPEED = 0.00045;

function shade(hex: string, light: number): string {
  const n = parseInt(hex.slice(1), 16);
  const mix = (c: number) => Math.round(light < 0.5 ? c * (0.35 + light * 1.3) : c + (255 - c) * (light - 0.5) * 0.9);
  return `rgb(${mix(n >> 16)}, ${mix((n >> 8) & 255)}, ${mix(n & 255)})`;
}

// Draws the emblem at `yaw` into the size × size square at the context's current origin.
function drawEmblem(ctx: CanvasRenderingContext2D, model: Model, color: string, size: number, yaw: number) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, size, size);
  ctx.clip();
  const scale = size * SCALE;
  ctx.translate(size / 2, size / 2 + size * 0.04);
  ctx.lineJoin = "round";
  ctx.lineWidth = Math.max(0.5, size / 96);
  for (const face of project(model, yaw)) {
    ctx.beginPath();
    face.points.forEach(([x, y], i) => (i ? ctx.lineTo(x * scale, y * scale) : ctx.moveTo(x * scale, y * scale)));
    ctx.closePath();
    ctx.fillStyle = shade(color, face.light);
    ctx.strokeStyle = shade(color, Math.min(1, face.light + 0.25));
    ctx.fill();
    ctx.stroke();
  }
  ctx.restore();
}

// Sizes `el` to width × height page pixels at the screen's density; its context and the density.
function sized(el: HTMLCanvasElement | null, width: number, height: number) {
  const ctx = el?.getContext("2d");
  if (!el || !ctx) return null;
  const ratio = window.devicePixelRatio || 1;
  el.width = Math.round(width * ratio);
  el.height = Math.round(height * ratio);
  el.style.width = `${width}px`;
  el.style.height = `${height}px`;
  return { ctx, ratio };
}

interface Props {
  projectId: string;
  color: string;
  cut?: string;
  size: number;
  spinning?: boolean;
}

export function Emblem({ projectId, color, cut, size, spinning = false }: Props) {
  const model = useMemo(() => emblemModel(cutById(cut), size <= 48), [cut, size]);
  const rest = restingYaw(projectId) * Math.PI * 2;
  const [frozen, setFrozen] = useState(emblemsFrozen);
  useEffect(() => onMotion(() => setFrozen(emblemsFrozen())), []);
  const look = { model, color, size, rest };
  return spinning && !frozen ? <SpinningEmblem {...look} /> : <StillEmblem {...look} />;
}

interface Look {
  model: Model;
  color: string;
  size: number;
  rest: number;
}

function StillEmblem({ model, color, size, rest }: Look) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvasOf = sized(canvas.current, size, size);
    if (!canvasOf) return;
    const { ctx, ratio } = canvasOf;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawEmblem(ctx, model, color, size, rest);
  }, [model, color, size, rest]);
  return <canvas ref={canvas} class="emblem" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true" />;
}

function SpinningEmblem({ model, color, size, rest }: Look) {
  const sheet = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = sheet.current;
    const { count, step } = turnPictures(model, size);
    const columns = Math.ceil(Math.sqrt(count));
    const canvasOf = sized(el, columns * size, Math.ceil(count / columns) * size);
    if (!el || !canvasOf) return;
    const { ctx, ratio } = canvasOf;
    for (let i = 0; i < count; i++) {
      ctx.setTransform(ratio, 0, 0, ratio, (i % columns) * size * ratio, Math.floor(i / columns) * size * ratio);
      drawEmblem(ctx, model, color, size, rest + i * step);
    }
    const show = (picture: number) => {
      const i = picture % count;
      el.style.transform = `translate(${-(i % columns) * size}px, ${-Math.floor(i / columns) * size}px)`;
    };
    show(0);
    return spinEmblem(turning(SPEED, step, performance.now(), show));
  }, [model, color, size, rest]);
  return (
    <span class="emblem emblem-spinning" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <canvas ref={sheet} class="emblem-sheet" />
    </span>
  );
}
