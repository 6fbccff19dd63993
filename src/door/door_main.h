// The door's flow from top to bottom: the command line, the drop file, the
// caller's link, the server list, the caller's folder, the screen probe,
// then one play or the menu, and the end of the run.
#pragma once

// One whole run of the door; gives the process exit code.
int door_main(int argc, char** argv);
