#ifndef ALSATESTCONFIG_H
#define ALSATESTCONFIG_H

// ALSA keeps its parsed configuration for the whole process and doesn't notice
// that a new TempRoot moved HOME (and so .asoundrc). Call this after creating
// the TempRoot and before the first ALSA call of a test.
void reloadAlsaConfig();

#endif
