// The emblem's geometry: a cut's outline, the faceted model built on it (rings of points around the
// vertical axis y) and a flat-shaded, depth-sorted projection for a given rotation.

import type { Cut, Outline } from "./stones";

type P2 = [number, number];
export type P3 = [number, number, number];

const sign = (v: number) => (v < 0 ? -1 : 1);
const superellipse = (t: number, n: number): P2 => [
  sign(Math.cos(t)) * Math.abs(Math.cos(t)) ** (2 / n),
  sign(Math.sin(t)) * Math.abs(Math.sin(t)) ** (2 / n),
];
const lens = (t: number): P2 => [Math.cos(t), sign(Math.sin(t)) * Math.sin(t) ** 2];
const circle = (t: number): P2 => [Math.cos(t), Math.sin(t)];

export function outlinePoint(outline: Outline, t: number): P2 {
  const c = Math.cos(t);
  switch (outline.kind) {
    case "circle":
      return circle(t);
    case "superellipse":
      return superellipse(t, outline.n);
    case "lens":
      return lens(t);
    case "pear":
      return c >= 0 ? lens(t) : circle(t);
    case "shield":
      return c >= 0 ? lens(t) : superellipse(t, 8);
    case "cutCorner": {
      const s = Math.sin(t);
      const r = Math.min(1 / Math.abs(c), 1 / Math.abs(s), 1.6 / (Math.abs(c) + Math.abs(s)));
      return [r * c, r * s];
    }
    case "halfMoon": {
      const [x, y] = circle(t);
      return [((Math.max(x, -0.25) + 0.25) / 1.25) * 2 - 1, y];
    }
  }
}

export interface Model {
  points: P3[];
  faces: number[][];
}

function ring(cut: Cut, count: number, radius: number, height: number, offset: number): P3[] {
  const out: P3[] = [];
  for (let i = 0; i < count; i++) {
    const [x, z] = outlinePoint(cut.outline, ((i + offset) / count) * Math.PI * 2);
    out.push([x * radius * cut.a, height, z * radius * cut.b]);
  }
  return out;
}

export function emblemModel(cut: Cut, small: boolean): Model {
  if (small) {
    const girdle = ring(cut, 8, 1, 0, 0);
    const table = ring(cut, 8, 0.54, 0.4, 0);
    const points: P3[] = [...girdle, ...table, [0, -0.82, 0]];
    const faces: number[][] = [[8, 9, 10, 11, 12, 13, 14, 15]];
    for (let i = 0; i < 8; i++) {
      const j = (i + 1) % 8;
      faces.push([i, j, 8 + j, 8 + i], [i, j, 16]);
    }
    return { points, faces };
  }
  const girdle = ring(cut, 16, 1, 0, 0);
  const upper = ring(cut, 16, 0.82, 0.2, 0.5);
  const table = ring(cut, 8, 0.54, 0.4, 0);
  const lower = ring(cut, 16, 0.6, -0.45, 0.5);
  const G = 0, U = 16, T = 32, L = 40, C = 56;
  const points: P3[] = [...girdle, ...upper, ...table, ...lower, [cut.culet * cut.a, -0.82, 0], [-cut.culet * cut.a, -0.82, 0]];
  const faces: number[][] = [[T, T + 1, T + 2, T + 3, T + 4, T + 5, T + 6, T + 7]];
  for (let i = 0; i < 16; i++) {
    const n = (i + 1) % 16;
    const t = T + (Math.floor((i + 1) / 2) % 8);
    faces.push([G + i, G + n, U + i], [U + i, U + n, G + n].reverse(), [U + i, t, U + n]);
    const culet = points[L + i][0] >= 0 ? C : C + 1;
    faces.push([G + i, L + i, G + n], [L + i, L + n, G + n].reverse(), [L + i, culet, L + n]);
  }
  for (let j = 0; j < 8; j++) faces.push([T + j, U + ((2 * j + 15) % 16), T + ((j + 7) % 8)]);
  return { points, faces };
}

export interface DrawnFace {
  points: P2[];
  light: number; // 0..1
  depth: number;
}

const TILT = 0.42;
// The model's unit in pixels of an emblem `size` pixels wide.
export const SCALE = 0.42;

// A spinning emblem's pictures: `count` of them, one every `step` radians of a full turn, far
// enough apart that its rim (the point farthest from the axis, the fastest to move) moves about
// one pixel from one to the next. Pictures in between would move nothing by a whole pixel, and each
// picture drawn costs the page and the program a repaint.
export function turnPictures(model: Model, size: number): { count: number; step: number } {
  const rim = Math.max(...model.points.map(([x, , z]) => Math.hypot(x, z))) * SCALE * size;
  const count = Math.max(1, Math.ceil(2 * Math.PI * rim));
  return { count, step: (2 * Math.PI) / count };
}

// Faces facing the viewer, back to front, in a unit square around the centre.
export function project(model: Model, yaw: number): DrawnFace[] {
  const cy = Math.cos(yaw), sy = Math.sin(yaw), ct = Math.cos(TILT), st = Math.sin(TILT);
  const moved = model.points.map(([x, y, z]): P3 => {
    const x1 = x * cy + z * sy;
    const z1 = -x * sy + z * cy;
    return [x1, y * ct - z1 * st, y * st + z1 * ct];
  });
  const out: DrawnFace[] = [];
  for (const face of model.faces) {
    const ps = face.map((i) => moved[i]);
    const [a, b, c] = ps;
    const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
    const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    const len = Math.hypot(n[0], n[1], n[2]) || 1;
    // Faces are drawn from both sides; the light comes from the upper left front.
    const facing = Math.abs(n[2] / len);
    const light = Math.max(0, Math.min(1, 0.35 + 0.45 * facing + 0.25 * ((n[1] * sign(n[2])) / len) - 0.15 * ((n[0] * sign(n[2])) / len)));
    out.push({ points: ps.map((p) => [p[0], -p[1]] as P2), light, depth: ps.reduce((s, p) => s + p[2], 0) / ps.length });
  }
  return out.sort((p, q) => p.depth - q.depth);
}
