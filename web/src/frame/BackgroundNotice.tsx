import { useEffect, useState } from "preact/hooks";

import { Banner } from "../shared/Banner";
import { backgroundNotice, dismissBackgroundNotice, onBackgroundNotice } from "../shared/backgroundNotice";

// The sentence of the last close that kept Quillmark running, until the user dismisses it.
export function BackgroundNotice() {
  const [text, setText] = useState(backgroundNotice);
  useEffect(() => onBackgroundNotice(() => setText(backgroundNotice())), []);
  return <Banner class="background-notice" text={text} onDismiss={dismissBackgroundNotice} />;
}
