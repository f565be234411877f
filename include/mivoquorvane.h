/*
 * SPDX-License-Identifier: Apache-2.0
 *
 * libmivoquorvane: finds the device on the local network that carries a
 * pairing identifier and returns its 6-byte MAC address.
 *
 * Every function reports failure through its result only (0, false or NULL);
 * nothing is logged and no error code is stored. Nothing is kept between
 * calls and no thread is started: each call runs on the caller's thread.
 */
#ifndef MIVOQUORVANE_H
#define MIVOQUORVANE_H

#include <jni.h>
#include <netdb.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define MIVO_API __attribute__((visibility("default")))
#else
#define MIVO_API
#endif

/* Port on which devices listen for the discovery query. */
#define MIVO_TARQ_PORT 3289
/* Size of a pairing answer's payload: 6 bytes of MAC, 80 of identifier. */
#define MIVO_TARQ_PAIRING_PAYLOAD_SIZE 86
/* Size of every address buffer that the lookups fill, terminator included. */
#define MIVO_ADDRESS_TEXT_SIZE 16

/* One entry of the endpoint table: one broadcast socket per interface. */
typedef struct TarqBroadcastInfo {
  char ifName[8];            /* at most 7 bytes of the interface name, NUL-terminated */
  char address[32];          /* destination address text, NUL-terminated */
  int32_t sock;              /* datagram socket, or -1 when the entry holds none */
  struct addrinfo* addrInfo; /* destination record; owned by the entry */
} TarqBroadcastInfo;

/* ---- Discovery ---------------------------------------------------------- */

/* Broadcasts the query on every interface that the app's NetIFInfo helper
 * reports and waits for a reply carrying `pairingId` (at most 80 bytes are
 * compared). Returns true on a match and copies up to `outLength` bytes of the
 * payload (MAC first, at most 86 bytes) into `out` when `outLength` >= 6.
 * Blocks for 160 ms + 320 ms + the rest of `timeoutMs` at most. Every socket
 * is closed before it returns; a Java exception may be left pending only when
 * the VM itself failed an allocation, or when one was pending at entry: then
 * it returns false at once, with no other JNI call. */
MIVO_API bool GetMacAddressWithDirectedBroadcastAddress(JNIEnv* env, const char* pairingId,
                                                        uint8_t* out, uint32_t outLength,
                                                        int32_t timeoutMs);

/* Checks one received datagram against the 14-byte `query`. When accepted,
 * copies its payload into `payloadOut` (never more than `capacity` bytes),
 * stores the copied length at `payloadLength` and returns true. A datagram
 * whose payload exceeds `capacity` has only the caller's preset
 * `*payloadLength` bytes copied. A refused datagram, a `receivedLength` below
 * 14 (a failed receive) or any NULL pointer gives false and changes nothing. */
MIVO_API bool ReceiveParseTarq(int32_t receivedLength, const uint8_t* query, uint8_t* payloadOut,
                               const uint8_t* reply, uint32_t capacity, uint32_t* payloadLength);

/* True when `payload` is an 86-byte pairing answer whose identifier equals
 * `pairingId` over at most `n` bytes (never more than 80). Reads nothing past
 * the payload and nothing past a NUL of `pairingId`. */
MIVO_API bool CheckPairingID(const char* pairingId, uint32_t n, const uint8_t* payload,
                             uint32_t payloadLength);

/* Reads the two bytes at `bytes` as a big-endian number; 0 for NULL. */
MIVO_API uint16_t convertUnsignedShort(const uint8_t* bytes);

/* ---- Endpoint table ----------------------------------------------------- */

/* Builds one broadcast socket per interface reported by NetIFInfo, aimed at
 * port 3289 of `broadcastAddress` and sending through that interface;
 * "255.255.255.255" means each interface's own broadcast address. All or
 * nothing: returns 1 and hands the table and its count to the caller, who
 * must pass both to quorvaneDestroyTarqBroadcastInfo; returns 0 with nothing
 * left open. It holds one local reference per interface at once, and asks
 * the VM for them first. Exceptions are cleared, except the VM's own when it
 * fails to allocate the one-element count array or to pin an interface's
 * name: that one stays pending. An exception pending at entry stays pending,
 * and the call returns 0 with no other JNI call. A socket is bound to the
 * interface's own address only when that is a unicast address other than
 * the destination; otherwise it stays unbound. */
MIVO_API int32_t quorvaneCreateTarqBroadcastInfo(JNIEnv* env, const char* broadcastAddress,
                                                 TarqBroadcastInfo** outTable, int32_t* outCount);

/* Closes every socket of the table, releases its records and frees it.
 * Does nothing for a NULL table or a count of 0. */
MIVO_API void quorvaneDestroyTarqBroadcastInfo(TarqBroadcastInfo* table, int32_t count);

/* ---- Interface addresses and Java strings ------------------------------- */

/* Asks NetIFInfo for an address of interface `ifName`: `kind` 0 for its own
 * IPv4 address, 1 for its broadcast address. On success writes the text,
 * NUL-padded, into the 16-byte `out` and returns 1; otherwise returns 0 and
 * leaves `out` as it was. Java exceptions are cleared, never left pending,
 * except one pending at entry: that one stays, and the call returns 0 with
 * no other JNI call. */
MIVO_API int32_t quorvaneGetMyAddress(JNIEnv* env, const char* ifName, char* out, int32_t kind);

/* quorvaneGetMyAddress with kind 0: the interface's own IPv4 address. */
MIVO_API int32_t quorvaneGetMyIP(JNIEnv* env, const char* ifName, char* out);

/* quorvaneGetMyAddress with kind 1: the interface's broadcast address. */
MIVO_API int32_t quorvaneGetMyBroadcastAddress(JNIEnv* env, const char* ifName, char* out);

/* Makes a Java string of the modified UTF-8 `text`. Clears any exception
 * pending before the call. Returns a new local reference that the caller
 * owns, or NULL (with no exception pending) on failure. */
MIVO_API jstring myNewStringUTF(JNIEnv* env, const char* text);

/* ---- Java entry ---------------------------------------------------------- */

/* Native side of QrCodeController.tarqGetMacAddress(int, byte[], String),
 * static or not. Runs the discovery with `pairingId` in standard UTF-8 (a
 * character beyond U+FFFF in its 4-byte form, as devices carry it) and always
 * writes `mac` back. An exception raised by a failed pin reaches the Java
 * caller; the helper's never do. A native caller's exception pending at
 * entry stays pending, and the call returns false with no other JNI call. */
MIVO_API JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
    JNIEnv* env, jobject self, jint timeoutMs, jbyteArray mac, jstring pairingId);

#ifdef __cplusplus
}
#endif

#endif /* MIVOQUORVANE_H */
