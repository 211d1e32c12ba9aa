// tune: proposes the rules whitelist entries that silence the detections of
// an event log (tavo.event_log), and names the events it will not silence.
#pragma once

int tune_command(int argc, char** argv);
