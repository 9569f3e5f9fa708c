// A project's gem emblem on a canvas: the cut's model in the project's colour, turning at
// 0.00045 rad/ms while spinning (not while frozen, under reduced motion, while hidden or while the
// window lacks the focus) at the shared spin clock's frame rate.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { emblemModel, project } from "./emblem";
import { emblemsFrozen, onMotion } from "./motion";
import { spinEmblem, turning } from "./spinClock";
import { cutById, restingYaw } from "./stones";

const SPEED = 0.00045;

function shade(hex: string, light: number): string {
  const n = parseInt(hex.slice(1), 16);
  const mix = (c: number) => Math.round(light < 0.5 ? c * (0.35 + light * 1.3) : c + (255 - c) * (light - 0.5) * 0.9);
  return `rgb(${mix(n >> 16)}, ${mix((n >> 8) & 255)}, ${mix(n & 255)})`;
}

interface Props {
  projectId: string;
  color: string;
  cut?: string;
  size: number;
  spinning?: boolean;
}

export function Emblem({ projectId, color, cut, size, spinning = false }: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const model = useMemo(() => emblemModel(cutById(cut), size <= 48), [cut, size]);
  const rest = restingYaw(projectId) * Math.PI * 2;
  const [frozen, setFrozen] = useState(emblemsFrozen);
  useEffect(() => onMotion(() => setFrozen(emblemsFrozen())), []);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    el.width = Math.round(size * ratio);
    el.height = Math.round(size * ratio);
    const draw = (yaw: number) => {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, size, size);
      const scale = size * 0.42;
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
    };
    draw(rest);
    if (!spinning || frozen) return;
    return spinEmblem(turning(rest, SPEED, performance.now(), draw));
  }, [model, color, size, spinning, frozen, rest]);

  return <canvas ref={canvas} class={spinning && !frozen ? "emblem emblem-spinning" : "emblem"} style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true" />;
}
