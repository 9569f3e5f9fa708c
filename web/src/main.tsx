import "./styles";
import { start } from "./boot/start";

void start(document.getElementById("app")!);
