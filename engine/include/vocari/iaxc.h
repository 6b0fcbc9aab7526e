/*
 * libvocari: the Vocari VoIP engine (IAX2 client, sound devices, codecs).
 *
 * A C ABI of our own. The program loads the library at run time with dlopen and
 * resolves every iaxc_ function by name, so names, argument lists and record
 * layouts here are a contract: change them only together with the loader.
 *
 * Threads. Unless a function says otherwise it may be called from any thread; the
 * engine serialises its own state. Events are delivered on the engine's processing
 * thread (started by iaxc_start_processing_thread), never while the engine holds a
 * lock that another iaxc_ call needs, so a callback may call back into the engine
 * and may block (the network and audio work go on on threads of their own).
 *
 * Memory. Whoever allocates frees: records handed to the callback belong to the
 * engine and live until the callback returns; iaxc_audio_devices_get returns an
 * array owned by the engine that stays valid until the next call of it or
 * iaxc_shutdown.
 */
#ifndef VOCARI_IAXC_H
#define VOCARI_IAXC_H

#include <stdio.h>
#include <sys/socket.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOCARI_EXPORT __attribute__((visibility("default")))

/* ---- Event records ---------------------------------------------------------- */

enum {
    IAXC_EVENT_TEXT = 1,
    IAXC_EVENT_LEVELS = 2,
    IAXC_EVENT_STATE = 3,
    IAXC_EVENT_NETSTAT = 4,
    IAXC_EVENT_URL = 5,
    IAXC_EVENT_VIDEO = 6, /* never sent: the engine has no video */
    IAXC_EVENT_REGISTRATION = 7,
    IAXC_EVENT_AUDIO_DEVICE = 8 /* where the sound goes changed during a call */
};

/* Call state bits; a call with none of them set is free. ACTIVE means the call can
 * carry audio: a line that answers busy (or congested) loses ACTIVE and RINGING and
 * gains BUSY, and the slot stays taken until either side hangs up. */
enum {
    IAXC_CALL_STATE_FREE = 0,
    IAXC_CALL_STATE_ACTIVE = 2,
    IAXC_CALL_STATE_OUTGOING = 4,
    IAXC_CALL_STATE_RINGING = 8,
    IAXC_CALL_STATE_COMPLETE = 16,
    IAXC_CALL_STATE_SELECTED = 32,
    IAXC_CALL_STATE_BUSY = 64,
    IAXC_CALL_STATE_TRANSFER = 128
};

/* Causes of a call's end (ITU-T Q.850), in call-state events. The peer's own code
 * (the CAUSECODE of its REJECT or HANGUP) is passed on as it came; these are the
 * ones the engine gives itself. */
enum {
    IAXC_CAUSE_NONE = 0,                 /* the call runs, or no cause is known */
    IAXC_CAUSE_NORMAL_CLEARING = 16,     /* hung up here */
    IAXC_CAUSE_USER_BUSY = 17,           /* the peer indicated BUSY */
    IAXC_CAUSE_CALL_REJECTED = 21,       /* a REJECT that named no cause */
    IAXC_CAUSE_CONGESTION = 34,          /* the peer indicated CONGESTION */
    IAXC_CAUSE_NETWORK_OUT_OF_ORDER = 38 /* the peer stopped answering, or our address changed */
};

/* Registration replies. */
enum {
    IAXC_REGISTRATION_REPLY_TIMEOUT = 6,
    IAXC_REGISTRATION_REPLY_ACK = 18,
    IAXC_REGISTRATION_REPLY_REJ = 30
};

/* Audio formats (IAX2 format bits). */
enum {
    IAXC_FORMAT_GSM = 2,
    IAXC_FORMAT_ULAW = 4,
    IAXC_FORMAT_ALAW = 8,
    IAXC_FORMAT_SPEEX = 512,
    IAXC_FORMAT_ILBC = 1024
};

/* Audio filters for iaxc_set_filters. */
enum {
    IAXC_FILTER_DENOISE = 1, /* noise reduction on the microphone signal */
    IAXC_FILTER_AGC = 2,     /* automatic gain control on the microphone signal */
    IAXC_FILTER_ECHO = 4,    /* echo cancellation of the speaker signal */
    IAXC_FILTER_AAGC = 8     /* echo cancellation with residual echo suppression */
};

/* Text event subtypes. */
enum {
    IAXC_TEXT_TYPE_STATUS = 1,
    IAXC_TEXT_TYPE_NOTICE = 2,
    IAXC_TEXT_TYPE_ERROR = 3,
    IAXC_TEXT_TYPE_IAX = 4
};

/* Sound device capabilities. */
enum {
    IAXC_AD_INPUT = 1,
    IAXC_AD_OUTPUT = 2,
    IAXC_AD_RING = 4,
    IAXC_AD_INPUT_DEFAULT = 8,
    IAXC_AD_OUTPUT_DEFAULT = 16,
    IAXC_AD_RING_DEFAULT = 32
};

#define IAXC_EVENT_BUFSIZ 256

struct iaxc_ev_levels {
    float input;  /* dB, -99 (silence) to 0 */
    float output; /* dB, -99 (silence) to 0 */
};

struct iaxc_ev_text {
    int type;   /* IAXC_TEXT_TYPE_* */
    int callNo; /* -1 when not about a call */
    char message[IAXC_EVENT_BUFSIZ];
};

struct iaxc_ev_call_state {
    int callNo;
    int state;  /* IAXC_CALL_STATE_* bits */
    int format; /* the call's audio format, 0 before it is known */
    char remote[IAXC_EVENT_BUFSIZ];
    char remote_name[IAXC_EVENT_BUFSIZ];
    char local[IAXC_EVENT_BUFSIZ];
    char local_context[IAXC_EVENT_BUFSIZ];
    /* Why the call ended or cannot go on (IAXC_CAUSE_*, or the peer's Q.850 code):
     * set with BUSY and in the free state, the first cause learnt winning. */
    int cause;
};

struct iaxc_netstat {
    int jitter;
    int losspct;
    int losscnt;
    int packets;
    int delay;
    int dropped;
    int ooo;
};

struct iaxc_ev_netstats {
    int callNo;
    int rtt;
    struct iaxc_netstat local;
    struct iaxc_netstat remote;
};

struct iaxc_ev_url {
    int callNo;
    int type; /* 1 URL, 2 load complete, 3 link URL, 4 link reject, 5 unlink */
    char url[IAXC_EVENT_BUFSIZ];
};

struct iaxc_ev_registration {
    int id;
    int reply;    /* IAXC_REGISTRATION_REPLY_* */
    int msgcount; /* voice mail count the server reported, 0 when none */
};

/* Where the engine's sound goes while a call talks. A chosen device that vanishes is
 * replaced by the system's default device, and taken again when it returns; with no
 * device at all the call goes on silent. Sent once per change, never repeated. */
enum {
    IAXC_AUDIO_DEVICE_CHOSEN = 0,  /* the chosen devices (again) */
    IAXC_AUDIO_DEVICE_DEFAULT = 1, /* a default device stands in for a vanished one */
    IAXC_AUDIO_DEVICE_NONE = 2     /* a direction has no device left: silent */
};

struct iaxc_ev_audio_device {
    int route; /* IAXC_AUDIO_DEVICE_* */
};

typedef struct iaxc_event_struct {
    struct iaxc_event_struct* next; /* a further record, or NULL */
    int type;                       /* IAXC_EVENT_* */
    union {
        struct iaxc_ev_levels levels;
        struct iaxc_ev_text text;
        struct iaxc_ev_call_state call;
        struct iaxc_ev_netstats netstats;
        struct iaxc_ev_url url;
        struct iaxc_ev_registration reg;
        struct iaxc_ev_audio_device audio;
    } ev;
} iaxc_event;

/* Returns 1 when handled. Called on the engine's processing thread. */
typedef int (*iaxc_event_callback_t)(iaxc_event e);

struct iaxc_audio_device {
    const char* name;  /* UTF-8, owned by the engine */
    long capabilities; /* IAXC_AD_* bits */
    int devID;
};

struct iaxc_sound {
    short* data;  /* 8 kHz, 16-bit signed samples; owned by the caller until stopped */
    long len;     /* number of samples */
    int malloced; /* ignored: the engine never frees the caller's samples */
    int channel;  /* ignored: the sound plays on the ring device when `ring` is set */
    int repeat;   /* number of times to play it; -1 loops until stopped */
    long pos;     /* engine's play position */
    int id;       /* set by iaxc_play_sound */
    struct iaxc_sound* next;
};

typedef ssize_t (*iaxc_sendto_t)(int fd, const void* buf, size_t len, int flags,
                                 const struct sockaddr* to, socklen_t tolen);
typedef ssize_t (*iaxc_recvfrom_t)(int fd, void* buf, size_t len, int flags, struct sockaddr* from,
                                   socklen_t* fromlen);

/* ---- Entry points ------------------------------------------------------------ */
/* The program resolves these 51 names in this order. */

/* Sets the function that receives every event. NULL stops delivery. */
VOCARI_EXPORT void iaxc_set_event_callback(iaxc_event_callback_t func);
/* Kept for callers that post events to a window; the engine always uses the
 * callback, so this is accepted and has no effect. Returns 0. */
VOCARI_EXPORT int iaxc_set_event_callpost(void* handle, int id);
/* Frees an event that the engine handed out by pointer (none do today). */
VOCARI_EXPORT void iaxc_free_event(iaxc_event* e);
/* Accessors for callers that cannot read the union. NULL when `e` is another type. */
VOCARI_EXPORT struct iaxc_ev_levels* iaxc_get_event_levels(iaxc_event* e);
VOCARI_EXPORT struct iaxc_ev_text* iaxc_get_event_text(iaxc_event* e);
VOCARI_EXPORT struct iaxc_ev_call_state* iaxc_get_event_state(iaxc_event* e);

/* Opens the sound backend and the UDP socket (any free port; the environment variable
 * VOCARI_IAX_PORT asks for a fixed one). audio: 0 null device, 1 sound devices (without any, the
 * null device and an IAXC_TEXT_TYPE_NOTICE event saying why), 2 files (see iaxc_set_files).
 * max_calls: call slots (1 to 64). Returns 0 on success, -1 on failure. Calling it
 * again while initialised changes nothing and returns 0. */
VOCARI_EXPORT int iaxc_initialize(int audio, int max_calls);
/* Ends every call, stops the threads, closes devices and socket. */
VOCARI_EXPORT void iaxc_shutdown(void);
/* Preferred format (one bit) and the set of allowed formats offered in new calls.
 * Only formats the engine can code are offered (G.711 A-law and mu-law, GSM, Speex);
 * a preferred format it cannot code (iLBC) becomes A-law, with an
 * IAXC_TEXT_TYPE_NOTICE event, and when none of the allowed ones can be coded all of
 * the engine's formats are offered. The format in the server's ACCEPT governs the
 * call; a later full voice frame in another format is followed. */
VOCARI_EXPORT void iaxc_set_formats(int preferred, int allowed);
/* Smallest number of samples per outgoing voice frame (multiple of 160 at 8 kHz). */
VOCARI_EXPORT void iaxc_set_min_outgoing_framesize(int samples);
VOCARI_EXPORT void iaxc_set_callerid(const char* name, const char* number);
/* Delivers the events waiting so far to the callback, on the calling thread, for
 * callers that do not start the processing thread (it does nothing while that thread
 * runs). The network, timers and audio need no call: the engine's network thread,
 * started by iaxc_initialize, does that work on its own. */
VOCARI_EXPORT void iaxc_process_calls(void);
/* Start and stop the thread that delivers events to the callback.
 * Return 0 on success, -1 on failure. Stop must not be called from the callback. */
VOCARI_EXPORT int iaxc_start_processing_thread(void);
VOCARI_EXPORT int iaxc_stop_processing_thread(void);

/* Places a call. dial: "user:secret@host[:port]/number". Returns the call number
 * used, or -1 when the text is malformed, the host unknown or no call slot is free.
 * The new call becomes the selected one. A host name not resolved in the last ten
 * minutes (iaxc_register resolves it too) is looked up on the calling thread. */
VOCARI_EXPORT int iaxc_call(const char* dial);
/* Releases a registration (REGREL). Returns 1 when the id was registered, 0 otherwise. */
VOCARI_EXPORT int iaxc_unregister(int id);
/* Registers user/secret with host[:port]. Returns a registration id (1 or more) or -1.
 * Replies arrive as IAXC_EVENT_REGISTRATION events with that id; the engine refreshes
 * the registration until it is released. */
VOCARI_EXPORT int iaxc_register(const char* user, const char* pass, const char* host);
/* Answers an incoming call (it rings with ACTIVE | RINGING) and selects it. Incoming
 * calls are taken only from servers we are registered with. */
VOCARI_EXPORT void iaxc_answer_call(int callNo);
VOCARI_EXPORT void iaxc_blind_transfer_call(int callNo, const char* number);
VOCARI_EXPORT void iaxc_dump_all_calls(void);
/* Hangs up the selected call. */
VOCARI_EXPORT void iaxc_dump_call(void);
/* Rejects the selected (incoming) call. */
VOCARI_EXPORT void iaxc_reject_call(void);
VOCARI_EXPORT void iaxc_reject_call_number(int callNo);
/* Sends a DTMF digit (0-9, *, #, A-D) on the selected call; other characters are ignored. */
VOCARI_EXPORT void iaxc_send_dtmf(char digit);
VOCARI_EXPORT void iaxc_send_text(const char* text);
/* link: 1 sends a link URL, 0 a plain URL. */
VOCARI_EXPORT void iaxc_send_url(const char* url, int link);
VOCARI_EXPORT void iaxc_millisleep(long ms);
/* dB level below which the microphone counts as silent and no voice is sent.
 * -99 turns silence detection off; 0.0 (or more) sends no voice at all. */
VOCARI_EXPORT void iaxc_set_silence_threshold(float thr);
/* 0 plays received audio, 1 discards it. */
VOCARI_EXPORT void iaxc_set_audio_output(int mode);
/* Selects a call (the one dump_call, send_dtmf and audio act on). -1 selects none.
 * Returns 0 on success, -1 for an invalid number. */
VOCARI_EXPORT int iaxc_select_call(int callNo);
/* Returns a free call slot or -1. */
VOCARI_EXPORT int iaxc_first_free_call(void);
/* Returns the selected call or -1. */
VOCARI_EXPORT int iaxc_selected_call(void);
/* Stops (quelch) and resumes (unquelch) the audio sent on a call. Return 0 or -1. */
VOCARI_EXPORT int iaxc_quelch(int callNo, int music_on_hold);
VOCARI_EXPORT int iaxc_unquelch(int callNo);
/* Microphone boost (+20 dB before the filters): get returns 0/1, set returns 0. */
VOCARI_EXPORT int iaxc_mic_boost_get(void);
VOCARI_EXPORT int iaxc_mic_boost_set(int enable);
/* Writes the version text into buf (at least 32 bytes) and returns buf. */
VOCARI_EXPORT char* iaxc_version(char* buf);
/* Replaces the functions the engine sends and receives datagrams with (NULL restores
 * the system's). Best called before iaxc_initialize; takes effect at once either way.
 * The engine still waits for datagrams with poll on its own socket. */
VOCARI_EXPORT void iaxc_set_networking(iaxc_sendto_t st, iaxc_recvfrom_t rf);
/* Milliseconds since the last datagram of any kind arrived from the peer of a call
 * (counted from the call's start until one has). Once the server has accepted the
 * call, a peer silent for a second is asked for a PONG every second, so a live peer is
 * never silent much longer than a second and a round trip. Returns -1 for a slot
 * without a call or with an ended one. Not one of the 51 names the program requires:
 * it resolves this one when present. */
VOCARI_EXPORT int iaxc_get_call_silence(int callNo);
/* Whether a call's frames cross the network encrypted (AES-128, agreed with the server
 * during authentication): 1 encrypted, 0 in clear (so far: a call is in clear until
 * the server's challenge is answered), -1 for a slot without a call or with an ended
 * one. When `undecryptable` is not NULL it receives how many datagrams of the call
 * arrived that did not decrypt to a frame and were dropped. Any thread. Not one of the
 * 51 names the program requires: it resolves this one when present. */
VOCARI_EXPORT int iaxc_get_call_encrypted(int callNo, int* undecryptable);
/* Tells the engine that the machine's network came back, its address changed or the
 * system resumed from sleep. On its network thread, soon after, every registration is
 * sent again at once (not at its retry or refresh time) and every call re-sends the
 * frames the server has not acknowledged, so a call's audio resumes as soon as the
 * network carries it. A call whose local address changed cannot continue (the server
 * knows a call by the address it came from and drops what arrives from another): it
 * ends with cause 38 and the text "Network address changed". While the network is
 * still down nothing fails loudly: the sends are lost and the usual back-off goes on.
 * Any thread; returns at once; does nothing before iaxc_initialize. Not one of the 51
 * names the program requires: it resolves this one when present. */
VOCARI_EXPORT void iaxc_network_changed(void);
/* Fills the statistics of a call. Returns 0, or -1 for a call that is not active. */
VOCARI_EXPORT int iaxc_get_netstats(int callNo, int* rtt, struct iaxc_netstat* local,
                                    struct iaxc_netstat* remote);
/* Lists the sound devices. Returns 0, or -1 before iaxc_initialize. */
VOCARI_EXPORT int iaxc_audio_devices_get(struct iaxc_audio_device** devs, int* nDevs, int* input,
                                         int* output, int* ring);
/* Chooses the devices by id. Returns 0, or -1 when an id is unknown. */
VOCARI_EXPORT int iaxc_audio_devices_set(int input, int output, int ring);
/* Levels are gains from 0.0 to 1.0. The setters return 0. */
VOCARI_EXPORT float iaxc_input_level_get(void);
VOCARI_EXPORT float iaxc_output_level_get(void);
VOCARI_EXPORT int iaxc_input_level_set(double level);
VOCARI_EXPORT int iaxc_output_level_set(double level);
/* Plays a sound on the output (ring 0) or ring (ring 1) device. Returns its id, or -1. */
VOCARI_EXPORT int iaxc_play_sound(struct iaxc_sound* sound, int ring);
VOCARI_EXPORT int iaxc_stop_sound(int id);
VOCARI_EXPORT int iaxc_get_filters(void);
VOCARI_EXPORT void iaxc_set_filters(int filters);
/* With audio backend 2: raw 8 kHz 16-bit signed little-endian mono samples are read
 * from `input` in real time while a call is answered (silence after its end), and the
 * audio that would be played (the selected call's and any sounds) is written to
 * `output` as it plays. Either may be NULL. May be called before or after
 * iaxc_initialize; the files stay the caller's. Returns 0. */
VOCARI_EXPORT int iaxc_set_files(FILE* input, FILE* output);
/* The engine's own clock: how many 20 ms media ticks have run since iaxc_initialize
 * (one sends and plays one frame of each call). A caller that must see that something
 * did not happen waits for the ticks in which it would have. Any thread; -1 on failure. */
VOCARI_EXPORT long iaxc_media_ticks(void);
/* Speex encoder settings: decode_enhance 0/1, quality 0-10 (-1 keeps the default),
 * bitrate in bit/s (-1 default), vbr 0/1, abr in bit/s (0 off), complexity 1-10. */
/* They apply at once to calls in progress and to every later call that uses Speex. */
VOCARI_EXPORT void iaxc_set_speex_settings(int decode_enhance, float quality, int bitrate, int vbr,
                                           int abr, int complexity);

#ifdef __cplusplus
}
#endif

#endif /* VOCARI_IAXC_H */
