// Draws the latest of a stream of states at most once per frame, preparing each state as it comes
// so that the frame that draws it has only the drawing to do.

export interface Frames {
  request(run: () => void): number;
  cancel(handle: number): void;
}

export const browserFrames: Frames = {
  request: (run) => requestAnimationFrame(run),
  cancel: (handle) => cancelAnimationFrame(handle),
};

// Answers the function that stops following: a frame already asked for draws nothing.
export function drawPerFrame<S, D>(
  subscribe: (listener: (state: S) => void) => () => void,
  prepare: (state: S) => D,
  draw: (drawn: D) => void,
  frames: Frames = browserFrames,
): () => void {
  let frame = 0;
  let next: D;
  const stop = subscribe((state) => {
    next = prepare(state);
    frame ||= frames.request(() => {
      frame = 0;
      draw(next);
    });
  });
  return () => {
    stop();
    if (frame) frames.cancel(frame);
    frame = 0;
  };
}
