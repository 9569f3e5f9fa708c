// This window's own-agent event store, fed by "agent-event" from the start of the page, so a chat
// shown later still has what its session said before.

import { listen } from "../native";
import { AgentEventStore } from "./agentEvents";

export const agentEvents = new AgentEventStore();

export const followAgentEvents = () => listen("agent-event", (e) => agentEvents.add(e.payload));
