/*
 * Halvorn: spatial-audio conferencing engine.
 *
 * The C interface of the library. Every function has C linkage; the records
 * are plain C structures. C++ hosts also get the logger classes and the
 * event-manager interface declared at the end of this file.
 */
#ifndef HALVORN_H
#define HALVORN_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define HVN_EXPORT __attribute__((visibility("default")))
#else
#define HVN_EXPORT
#endif

/* In C++ the enums get a fixed 32-bit base so that any integer a host passes
 * is a valid value of the type (the functions range-check it themselves).
 * The layout is that of the plain C enum. */
#ifdef __cplusplus
#define HVN_ENUM_BASE : int32_t
#else
#define HVN_ENUM_BASE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of one library instance. */
typedef struct hvn_library_instance* hvn_handle;

typedef enum hvn_error_code HVN_ENUM_BASE {
  HVN_ERROR_NONE = -10000,
  HVN_ERROR_HANDLE_NULL = -9999,
  HVN_ERROR_DATA_NULL = -9998,
  HVN_ERROR_DATA_LENGTH = -9997,
  HVN_ERROR_NUM_CHANNELS = -9996,
  HVN_ERROR_SAMPLE_RATE = -9995,
  HVN_ERROR_SPATIAL_QUALITY = -9994,
  HVN_ERROR_INVALID_ROOM_ID = -9993,
  HVN_ERROR_INVALID_PARTICIPANT_ID = -9992,
  HVN_ERROR_INVALID_CONTROL = -9991,
  HVN_ERROR_INVALID_VALUE = -9990,
  HVN_ERROR_INVALID_HEADING = -9989,
  HVN_ERROR_NO_INPUT_AUDIO = -9988,
  HVN_ERROR_PARTICIPANT_TYPE = -9987,
  HVN_ERROR_LIBRARY_NOT_YET_INITIALIZED = -9986
} hvn_error_code;

typedef enum hvn_audio_control HVN_ENUM_BASE {
  HVN_CONTROL_STEREO_BYPASS_ENABLE = 1,
  HVN_CONTROL_MUTE_ENABLE = 2,
  HVN_CONTROL_ANC_ENABLE = 3,
  HVN_CONTROL_AGC_ENABLE = 4,
  HVN_CONTROL_AUTO_EQ_ENABLE = 5,
  HVN_CONTROL_MIXING_3D_ENABLE = 6,
  HVN_CONTROL_MIXING_3D_ATTENUATION = 7,
  HVN_CONTROL_MIXING_3D_MAX_DISTANCE = 8,
  HVN_CONTROL_MIXING_3D_REVERB_ENABLE = 9,
  HVN_CONTROL_DEVICE = 10,
  HVN_CONTROL_HALF_SPAN_ANGLE = 11,
  HVN_CONTROL_MASTER_GAIN = 12,
  HVN_CONTROL_WHISPER_ROOM = 13,
  HVN_CONTROL_SIDEBAR_ROOM = 14
} hvn_audio_control;

typedef enum hvn_device_types HVN_ENUM_BASE {
  HVN_DEVICE_HEADPHONE = 1,
  HVN_DEVICE_SPEAKER = 2
} hvn_device_types;

typedef enum hvn_log_level HVN_ENUM_BASE {
  HVN_LOG_VERBOSE = 0,
  HVN_LOG_DEBUG = 1,
  HVN_LOG_INFO = 2,
  HVN_LOG_WARNING = 3,
  HVN_LOG_ERROR = 4
} hvn_log_level;

typedef enum hvn_participant_type HVN_ENUM_BASE {
  HVN_PARTICIPANT_REGULAR = 1,
  HVN_PARTICIPANT_SOURCE_ONLY = 2,
  HVN_PARTICIPANT_LISTENER_ONLY = 3
} hvn_participant_type;

typedef struct hvn_library_configuration {
  int output_sampling_rate;   /* 8000, 16000, 24000, 32000 or 48000 Hz */
  int output_number_frames;   /* 10 or 20 ms at that rate */
  int output_number_channels; /* 1 or 2 */
  bool interleaved;           /* two-channel host blocks are interleaved */
  int spatial_quality;        /* 1 to 5 */
} hvn_library_configuration;

typedef struct hvn_participant_configuration {
  int input_sampling_rate;
  int input_number_channels;
  int type; /* an hvn_participant_type value */
} hvn_participant_configuration;

typedef struct hvn_position {
  int x; /* to the right */
  int y; /* up */
  int z; /* forward */
} hvn_position;

typedef struct hvn_heading {
  int azimuth_heading;   /* degrees, -180 to 180 */
  int elevation_heading; /* degrees, -90 to 90 */
} hvn_heading;

typedef struct hvn_seat {
  int id; /* seat number from 1; -1 at a free position */
  hvn_position position;
  hvn_heading heading;
} hvn_seat;

/* Library set-up and tear-down. */
HVN_EXPORT hvn_handle hvn_initialize_library(const char* room_configuration_file_path,
                                             const char* websocket_configuration_file_path,
                                             hvn_error_code* result,
                                             hvn_library_configuration configuration);
HVN_EXPORT hvn_error_code hvn_destroy_library(hvn_handle handle);
HVN_EXPORT hvn_library_configuration hvn_get_library_configuration(hvn_handle handle);
HVN_EXPORT const char* hvn_get_json_all_room_layouts(hvn_handle handle);
HVN_EXPORT const char* hvn_get_version(void);

/* Logging (process-wide, no handle). */
HVN_EXPORT hvn_error_code hvn_enable_logging(bool enable);
HVN_EXPORT hvn_error_code hvn_set_log_level(hvn_log_level level);

/* Rooms. */
HVN_EXPORT hvn_error_code hvn_create_room(hvn_handle handle, int room_id);
HVN_EXPORT hvn_error_code hvn_destroy_room(hvn_handle handle, int room_id);
HVN_EXPORT hvn_error_code hvn_get_room_count(hvn_handle handle, int* room_count);
HVN_EXPORT hvn_error_code hvn_get_room_layout(hvn_handle handle, int room_id, int* layout_id);
HVN_EXPORT hvn_error_code hvn_set_room_layout(hvn_handle handle, int room_id, int layout_id);

/* Participants. */
HVN_EXPORT hvn_error_code hvn_add_participant(hvn_handle handle, int room_id, int participant_id,
                                              const char* name,
                                              hvn_participant_configuration configuration);
HVN_EXPORT hvn_error_code hvn_remove_participant(hvn_handle handle, int room_id,
                                                 int participant_id);
HVN_EXPORT hvn_error_code hvn_get_participant_count(hvn_handle handle, int room_id,
                                                    int* participant_count);
HVN_EXPORT hvn_error_code hvn_get_participant_configuration(
    hvn_handle handle, int room_id, int participant_id,
    hvn_participant_configuration* configuration);
HVN_EXPORT hvn_error_code hvn_set_participant_name(hvn_handle handle, int room_id,
                                                   int participant_id, const char* name);
HVN_EXPORT hvn_error_code hvn_get_participant_name(hvn_handle handle, int room_id,
                                                   int participant_id, char* buffer,
                                                   int buffer_length);
HVN_EXPORT hvn_error_code hvn_set_participant_seat(hvn_handle handle, int room_id,
                                                   int participant_id, int seat_index);
HVN_EXPORT hvn_error_code hvn_get_participant_seat(hvn_handle handle, int room_id,
                                                   int participant_id, hvn_seat* seat);
HVN_EXPORT hvn_error_code hvn_set_participant_position(hvn_handle handle, int room_id,
                                                       int participant_id, hvn_position position,
                                                       hvn_heading heading);
HVN_EXPORT hvn_error_code hvn_get_participant_position(hvn_handle handle, int room_id,
                                                       int participant_id, hvn_position* position,
                                                       hvn_heading* heading);
HVN_EXPORT hvn_error_code hvn_set_participant_state(hvn_handle handle, int room_id,
                                                    int participant_id, hvn_audio_control control,
                                                    int value);
HVN_EXPORT hvn_error_code hvn_get_participant_state(hvn_handle handle, int room_id,
                                                    int participant_id, hvn_audio_control control,
                                                    int* value);
HVN_EXPORT hvn_error_code hvn_set_all_participants_state(hvn_handle handle, int room_id,
                                                         hvn_audio_control control, int value);
HVN_EXPORT hvn_error_code hvn_get_participant_spherical(hvn_handle handle, int room_id,
                                                        int listener_id, int source_id,
                                                        int* azimuth, int* elevation,
                                                        int* distance);

/* Audio. Blocks hold one call's frames; two-channel blocks are interleaved or
 * planar as the library configuration says. */
HVN_EXPORT hvn_error_code hvn_input_audio_short(hvn_handle handle, int room_id,
                                                int participant_id, const int16_t* block,
                                                int num_frames);
HVN_EXPORT hvn_error_code hvn_input_audio_float(hvn_handle handle, int room_id,
                                                int participant_id, const float* block,
                                                int num_frames);
HVN_EXPORT hvn_error_code hvn_input_audio_double(hvn_handle handle, int room_id,
                                                 int participant_id, const double* block,
                                                 int num_frames);
HVN_EXPORT hvn_error_code hvn_output_audio_short(hvn_handle handle, int room_id,
                                                 int participant_id, int16_t* block);
HVN_EXPORT hvn_error_code hvn_output_audio_float(hvn_handle handle, int room_id,
                                                 int participant_id, float* block);
HVN_EXPORT hvn_error_code hvn_output_audio_double(hvn_handle handle, int room_id,
                                                  int participant_id, double* block);
HVN_EXPORT hvn_error_code hvn_flush_data(hvn_handle handle, int room_id, int participant_id);

/* Events and websockets. event_manager is an hvn_event_manager* of the host,
 * which must outlive the handle. */
HVN_EXPORT hvn_error_code hvn_add_event_manager(hvn_handle handle, void* event_manager);
HVN_EXPORT hvn_error_code hvn_enable_websockets(hvn_handle handle, bool enable);
HVN_EXPORT hvn_error_code hvn_send_custom_websocket_event(hvn_handle handle, int room_id,
                                                          const char* text);

/* String conversions (no handle; results are static text or numbers). */
HVN_EXPORT const char* hvn_audio_control_to_string(hvn_audio_control control);
HVN_EXPORT hvn_audio_control hvn_string_to_audio_control(const char* text);
HVN_EXPORT int hvn_string_to_participant_value(const char* text);
HVN_EXPORT const char* hvn_error_code_to_string(hvn_error_code code);

#ifdef __cplusplus
} /* extern "C" */

#include <mutex>

/* Output sink of the logger. The default writes one timestamped line per
 * message to standard output; a host derives from it, overrides handle and
 * installs its object with hvn_logger::initialize. A sink must not log. */
class HVN_EXPORT hvn_logger_handler {
 public:
  hvn_logger_handler();
  virtual ~hvn_logger_handler();
  virtual void handle(hvn_log_level level, const char* message);
};

/* The process-wide logger. Disabled until hvn_enable_logging; writes
 * messages at or above its minimum level (WARNING by default). */
class HVN_EXPORT hvn_logger {
 public:
  static hvn_logger* get_logger();

  /* Makes handler the sink; a null handler restores the default sink. The
   * sink stays the caller's and must outlive its use. */
  void initialize(hvn_logger_handler* handler);
  void set_enabled(bool enabled);
  void set_log_level(hvn_log_level level);
  virtual ~hvn_logger();
  virtual void log(hvn_log_level level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static const char* to_string(hvn_log_level level);

 protected:
  hvn_logger();

 private:
  hvn_logger_handler* m_pHandler;
  std::mutex m_mutex;
  bool m_enabled;
  int m_logLevel;
  static hvn_logger* m_pThis;
};

/* Listener of every successful change of rooms and participants. Events run
 * on the thread that made the change, in registration order. Within the
 * room events and set_room_layout_event a listener must not call back into
 * the handle; within the others it may use the query functions. A listener
 * must never wait for another thread's call into the same handle (by a
 * lock, a join or a condition that call must reach): with a room or layout
 * change waiting, that wait can close a cycle and hang all three threads.
 * The default bodies do nothing. */
class HVN_EXPORT hvn_event_manager {
 public:
  virtual ~hvn_event_manager();
  virtual void create_room_event(int room_id);
  virtual void destroy_room_event(int room_id);
  virtual void add_participant_event(int room_id, int participant_id, const char* name,
                                     hvn_participant_configuration configuration);
  virtual void remove_participant_event(int room_id, int participant_id);
  virtual void set_participant_seat_event(int room_id, int participant_id, hvn_seat seat);
  virtual void set_participant_position_event(int room_id, int participant_id,
                                              hvn_position position, hvn_heading heading);
  virtual void set_participant_state_event(int room_id, int participant_id,
                                           hvn_audio_control control, int value);
  virtual void set_all_participants_state_event(int room_id, hvn_audio_control control,
                                                int value);
  virtual void set_room_layout_event(int room_id, int layout_id);
  virtual void set_name_event(int room_id, int participant_id, const char* name);
};

#endif /* __cplusplus */

#endif /* HALVORN_H */
