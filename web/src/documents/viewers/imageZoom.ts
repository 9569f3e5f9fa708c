// The image viewer's zoom: 10 % to 1,000 %, 10 % per wheel notch, 25 % per button.

export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 10;
export const WHEEL_STEP = 0.1;
export const BUTTON_STEP = 0.25;

export const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(zoom * 100) / 100));

// Wheel down (positive delta) zooms out.
export const wheelZoom = (zoom: number, deltaY: number) => (deltaY === 0 ? zoom : clampZoom(zoom + (deltaY > 0 ? -WHEEL_STEP : WHEEL_STEP)));
