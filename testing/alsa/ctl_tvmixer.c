/* A sound mixer without a sound card: one "DAC Playback Volume" control,
 * 0 to 255, that keeps what is written and, when the configuration names a
 * file, writes each new value to it as a line of text. */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* One instance belongs to each opened control. It is allocated in the open function below, reached
   by the callbacks through ext.private_data, and freed in tvmixer_close. */
struct tvmixer {
    snd_ctl_ext_t ext;
    long volume;
    /* Own copy of the configured path; NULL turns the file output off. */
    char *file;
    /* Both pipe ends stay open for the life of the control: closing the write end would make the
       polled read end report a hang-up. */
    int fds[2];
};

/* Releases all that the open function acquired. ext lies inside the freed struct, so it must not
   be used after the last free. */
static void tvmixer_close(snd_ctl_ext_t *ext)
{
    struct tvmixer *m = ext->private_data;
    close(m->fds[0]);
    close(m->fds[1]);
    free(m->file);
    free(m);
}

static int tvmixer_elem_count(snd_ctl_ext_t *ext)
{
    (void)ext;
    return 1;
}

static int tvmixer_elem_list(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id)
{
    (void)ext;
    /* With one element in the count, offset 0 is the only valid position. */
    if (offset != 0)
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, "DAC Playback Volume");
    return 0;
}

static snd_ctl_ext_key_t tvmixer_find_elem(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id)
{
    (void)ext;
    /* Key 0 stands for the single control, which is why the other callbacks can ignore the key
       they get. */
    return strcmp(snd_ctl_elem_id_get_name(id), "DAC Playback Volume") == 0 ? 0 : SND_CTL_EXT_KEY_NOT_FOUND;
}

static int tvmixer_get_attribute(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int *type, unsigned int *acc,
                                 unsigned int *count)
{
    (void)ext;
    (void)key;
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 1;
    return 0;
}

static int tvmixer_get_integer_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *imin, long *imax,
                                    long *istep)
{
    (void)ext;
    (void)key;
    *imin = 0;
    *imax = 255;
    *istep = 1;
    return 0;
}

static int tvmixer_read_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    (void)key;
    *value = ((struct tvmixer *)ext->private_data)->volume;
    return 0;
}

static int tvmixer_write_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    struct tvmixer *m = ext->private_data;
    (void)key;
    if (m->volume == *value)
        return 0;
    m->volume = *value;
    /* The new value is already stored, so a file that cannot be opened costs only its line, not
       the volume change. */
    if (m->file) {
        FILE *f = fopen(m->file, "a");
        if (f) {
            fprintf(f, "%ld\n", m->volume);
            fclose(f);
        }
    }
    return 1;
}

static void tvmixer_subscribe_events(snd_ctl_ext_t *ext, int subscribe)
{
    (void)ext;
    (void)subscribe;
}

static int tvmixer_read_event(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask)
{
    (void)ext;
    (void)id;
    (void)event_mask;
    /* Tells the caller that no event is pending. */
    return -EAGAIN;
}

static const snd_ctl_ext_callback_t tvmixer_callback = {
    .close = tvmixer_close,
    .elem_count = tvmixer_elem_count,
    .elem_list = tvmixer_elem_list,
    .find_elem = tvmixer_find_elem,
    .get_attribute = tvmixer_get_attribute,
    .get_integer_info = tvmixer_get_integer_info,
    .read_integer = tvmixer_read_integer,
    .write_integer = tvmixer_write_integer,
    .subscribe_events = tvmixer_subscribe_events,
    .read_event = tvmixer_read_event,
};

SND_CTL_PLUGIN_DEFINE_FUNC(tvmixer)
{
    snd_config_iterator_t i, next;
    const char *file = NULL;
    (void)root;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
            continue;
        /* A "file" entry that is not a string fails here and is rejected below like an unknown
           field. */
        if (strcmp(id, "file") == 0 && snd_config_get_string(n, &file) >= 0)
            continue;
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    struct tvmixer *m = calloc(1, sizeof *m);
    if (!m)
        return -ENOMEM;
    /* The control layer polls a descriptor; this one never becomes ready. */
    if (pipe(m->fds) < 0) {
        free(m);
        return -errno;
    }
    /* The string from the configuration belongs to its node, so the mixer keeps a copy. */
    m->file = file ? strdup(file) : NULL;
    m->ext.version = SND_CTL_EXT_VERSION;
    m->ext.card_idx = 0;
    strcpy(m->ext.id, "tvmixer");
    strcpy(m->ext.driver, "tvmixer");
    strcpy(m->ext.name, "Mixer without a card");
    strcpy(m->ext.longname, "Mixer without a card");
    strcpy(m->ext.mixername, "tvmixer");
    m->ext.poll_fd = m->fds[0];
    m->ext.callback = &tvmixer_callback;
    /* Must be set before the create call, along with the callbacks and poll descriptor, since
       every callback that needs state starts from this pointer. */
    m->ext.private_data = m;
    int err = snd_ctl_ext_create(&m->ext, name, mode);
    /* No handle exists to close later, so everything is undone here by hand. */
    if (err < 0) {
        close(m->fds[0]);
        close(m->fds[1]);
        free(m->file);
        free(m);
        return err;
    }
    *handlep = m->ext.handle;
    return 0;
}

/* Exports the versioned symbol by which alsa-lib finds the open function when it loads the plugin. */
SND_CTL_PLUGIN_SYMBOL(tvmixer);
