// Inside the screen layer: the read of the keyboard queue that also hands out pasted text,
// for the line input field, the only place where a paste may go.
#pragma once

#include "screen/keydec.h"

// Waits for the next key like KbdGetC. With pasted set, keys of pasted text are returned
// too, marked with KEYDEC_PASTED; without it they are thrown away unseen.
int KbdGetKey(bool pasted);
