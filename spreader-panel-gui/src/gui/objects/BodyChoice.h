#ifndef BODYCHOICE_H
#define BODYCHOICE_H

class ListButton;
class tvCore;

// The body button's labels, read from the body list under its lock. While a
// load holds the list, the button is blanked and disabled: its old labels may
// no longer match the index a tap would set.
namespace BodyChoice {
// True when the labels were read; false leaves the button blank for a retry.
bool fill(ListButton *button, tvCore &core);
} // namespace BodyChoice

#endif
