import { start } from "./app/start";
import "./app.css";

void start(document.getElementById("app")!);
