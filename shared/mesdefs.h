/* Message numbers, value types and message records shared by the signal
 * store library and every program that talks to it.  Valid C11 and C++. */
#ifndef MESDEFS_H
#define MESDEFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Store messages (Msg field of TMessageMessage). */
#define WM_HELLO        2344 /* declared, never sent */
#define UM_DIGITAL_SET  2345 /* posted: LParam low byte = value */
#define UM_POSITION_SET 2346 /* posted: LParam low 16 bits = position */
#define UM_LCD_SET      2347 /* LParam = position 0 of the live line */
#define UM_ANALOG_SET   2348 /* posted: LParam low 16 bits = value */
#define UM_NAME_SET     2349 /* sent: LParam = length-prefixed copy */
#define UM_AXIS_SET     2350 /* declared, never sent */
#define UM_ULTR_SET     2351 /* sent: LParam = packed TUltraValue copy */

typedef uint16_t TObjInx;   /* signal index */
typedef uint8_t  TDigVal;   /* dvFalse / dvTrue; other bytes are kept as given */
typedef uint16_t TPosVal;   /* position, no sign */
typedef int16_t  TAnaVal;   /* analog value */
typedef uint16_t TUltraVal; /* ultrasonic timer value */
typedef char     TLCDData;  /* one LCD character */
typedef uint8_t  TLCDRow;
typedef uint8_t  TLCDCol;
typedef uint16_t TWinHand;  /* store window handle, never 0 when valid */

enum { dvFalse = 0, dvTrue = 1 };

/* LCD line: 21 addressable positions, 0..19 shown. */
#define LCD_LINE_POSITIONS 21
#define LCD_LINE_SHOWN     20
/* Names are at most 255 characters; a GETNAME buffer needs 256 bytes. */
#define SIGPOST_NAME_MAX 255

#pragma pack(push, 1)
/* Payload of UM_ULTR_SET: strobe byte, then the timer value little-endian. */
typedef struct TUltraValue {
    TDigVal   Strobe;
    TUltraVal TimerVal;
} TUltraValue;
#pragma pack(pop)
typedef TUltraValue *PTUltraValue;

/* How every receiver reads a store message.  Natural alignment; LParam and
 * Result are pointer-sized so that payload pointers fit. */
typedef struct TMessageMessage {
    uint16_t Msg;
    TObjInx  WParam; /* the signal index */
    intptr_t LParam;
    intptr_t Result; /* the receiver's answer; the store never reads it */
} TMessageMessage;

/* Typed views of a message's payload. */
static inline TDigVal mes_dig_value(const TMessageMessage *m) { return (TDigVal)(m->LParam & 0xFF); }
static inline TPosVal mes_pos_value(const TMessageMessage *m) { return (TPosVal)(m->LParam & 0xFFFF); }
static inline TAnaVal mes_ana_value(const TMessageMessage *m) { return (TAnaVal)(uint16_t)(m->LParam & 0xFFFF); }
/* UM_NAME_SET: one length byte, then the characters (not NUL-terminated). */
static inline const unsigned char *mes_name_data(const TMessageMessage *m) { return (const unsigned char *)m->LParam; }
static inline const TLCDData *mes_lcd_line(const TMessageMessage *m) { return (const TLCDData *)m->LParam; }
static inline const TUltraValue *mes_ultra_value(const TMessageMessage *m) { return (const TUltraValue *)m->LParam; }

#ifdef __cplusplus
}
#endif

#endif
