// Enter: the input line goes to the game, in the game's character set and
// ended by CR LF, and shows in the scrollback after the game's prompt, unless
// the caller is typing a secret.
#pragma once

// Sends the input line to the game, echoes it in yellow after the prompt,
// keeps it in the history (not logins or lines naming a password), and
// empties the input line with the view back on the newest text. A secret
// line is sent but neither shown nor kept.
void send_line();
