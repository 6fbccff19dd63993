// The telnet engine: every byte from the game passes through it. It
// separates telnet commands from text, answers the game's negotiations and
// hands text on to the ANSI parser.
#pragma once

// Whether the game performs ECHO: while it does, the caller is taken to be
// typing a secret.
bool server_echo();
void set_server_echo(bool on);
