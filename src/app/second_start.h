#pragma once

class CMainFrame;

// A later start of the program shows the running instance's window. User-interface thread.

// Takes the single-instance lock and listens for later starts; false when another instance
// holds it, which this start has then asked to show its window, unless it is the run-at-logon
// entry's start (the word "ICON"): someone who logs on did not ask for the window. Needs no
// display and touches no file, so that start can end at once.
bool StartAsOnlyInstance(int argc, char** argv);
// From now on shows `frame` (restored, raised and activated) whenever a later start asks,
// also for a start made before the frame existed.
void ShowFrameOnLaterStarts(CMainFrame* frame);
