// The calendar view, loaded when it is first shown (full size or in the side panel). Render it inside
// a Suspense boundary.

import { lazy } from "preact/compat";

export const CalendarView = lazy(() => import("./CalendarView").then((m) => ({ default: m.CalendarView })));
