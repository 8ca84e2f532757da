#ifndef OPERATOROUTCOME_H
#define OPERATOROUTCOME_H

#include <QString>

#include <string>
#include <vector>

class QWidget;
class tvCore;

// Tells the operator what became of an action (a profile load or export, a
// log transfer, a missing stick, a wrong passcode) through the alert defined
// for it. The definitions in use come from the last profile loaded, and an
// older or hand-made one may lack the panel's own outcome alerts or show
// nothing for them: the outcome is then told in the panel's message box, in
// the words the shipped definitions give it, so no later outcome goes silent.
class OperatorOutcome
{
public:
    // Every outcome the screens raise.
    static const std::vector<std::string> &ids();
    // The text the shipped definitions give the outcome; empty for any other id.
    static QString shippedText(const std::string &id);
    // Raises the outcome as a popup every time it happens (a latching
    // definition is re-armed around the raise); told over `parent` in its
    // shipped words when its definition shows nothing.
    static void tell(tvCore &core, const std::string &id, QWidget *parent);
};

#endif
