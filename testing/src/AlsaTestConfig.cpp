/*
 * Drops ALSA's cached global configuration, so its next use parses the files again.
 */
#include "AlsaTestConfig.h"

#include <alsa/asoundlib.h>

void reloadAlsaConfig()
{
    snd_config_update_free_global();
}
