// Where a floating menu goes so that it stays inside the window. No DOM.
//
// 1. It opens right of and below its point.
// 2. When it would run off the bottom it flips above the point (`above`: the opener's top edge for
//    a menu hung below a button, else the point itself); when it fits neither way it is pushed up
//    to end at the bottom margin.
// 3. When it would run off the right edge it opens left of the point instead; when that does not
//    fit either it is pushed left to end at the right margin.
// 4. It never starts above or left of the margin (a menu taller than the window scrolls).

export interface MenuPoint {
  x: number;
  y: number;
  above?: number;
}

export interface Size {
  width: number;
  height: number;
}

export const MENU_MARGIN = 4;

function along(start: number, flipEnd: number, size: number, room: number): number {
  if (start + size <= room - MENU_MARGIN) return start;
  if (flipEnd - size >= MENU_MARGIN) return flipEnd - size;
  return Math.max(MENU_MARGIN, room - MENU_MARGIN - size);
}

export function placeMenu(at: MenuPoint, menu: Size, window: Size): { left: number; top: number } {
  return {
    left: along(at.x, at.x, menu.width, window.width),
    top: along(at.y, at.above ?? at.y, menu.height, window.height),
  };
}
