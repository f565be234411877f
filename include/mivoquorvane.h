/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file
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

/** Port on which devices listen for the discovery query. */
#define MIVO_TARQ_PORT 3289
/** Size of a pairing answer's payload: 6 bytes of MAC, 80 of identifier. */
#define MIVO_TARQ_PAIRING_PAYLOAD_SIZE 86
/** Size of every address buffer that the lookups fill, terminator included. */
#define MIVO_ADDRESS_TEXT_SIZE 16

/** One entry of the endpoint table: one broadcast socket per interface. */
typedef struct TarqBroadcastInfo {
  char ifName[8];            /**< at most 7 bytes of the interface name, NUL-terminated */
  char address[32];          /**< destination address text, NUL-terminated */
  int32_t sock;              /**< datagram socket, or -1 when the entry holds none */
  struct addrinfo* addrInfo; /**< destination record; owned by the entry */
} TarqBroadcastInfo;

/** @name Discovery
 * @{ */

/**
 * Broadcasts the query on every interface that the app's NetIFInfo helper
 * reports and waits for a reply carrying @p pairingId. Blocks for 160 ms +
 * 320 ms + the rest of @p timeoutMs at most. Every socket is closed before it
 * returns; a Java exception may be left pending only when the VM itself
 * failed an allocation, or when one was pending at entry: then it returns
 * false at once, with no other JNI call.
 * @param env the calling thread's JNI environment, in which NetIFInfo is
 *        found
 * @param pairingId the identifier looked for; at most 80 bytes are compared
 * @param out receives up to @p outLength bytes of the matching payload (MAC
 *        first, at most 86 bytes) when @p outLength >= 6; untouched otherwise
 * @param outLength the size of @p out
 * @param timeoutMs the whole call's time, counted from its start
 * @return true on a match; false when no device answered in time, or there
 *         was no interface to ask
 */
MIVO_API bool GetMacAddressWithDirectedBroadcastAddress(JNIEnv* env, const char* pairingId,
                                                        uint8_t* out, uint32_t outLength,
                                                        int32_t timeoutMs);

/**
 * Checks one received datagram against the 14-byte @p query. A datagram
 * whose payload exceeds @p capacity has only the caller's preset
 * `*payloadLength` bytes copied.
 * @param receivedLength what the receive returned; below 14 (a failed
 *        receive) refuses the datagram
 * @param query the 14-byte query the reply must answer
 * @param payloadOut receives the payload of an accepted datagram, never more
 *        than @p capacity bytes
 * @param reply the received datagram
 * @param capacity the size of @p payloadOut
 * @param payloadLength receives the copied length of an accepted datagram
 * @return true when the datagram is accepted; false, with nothing changed,
 *         for a refused datagram or any NULL pointer
 */
MIVO_API bool ReceiveParseTarq(int32_t receivedLength, const uint8_t* query, uint8_t* payloadOut,
                               const uint8_t* reply, uint32_t capacity, uint32_t* payloadLength);

/**
 * Compares a pairing answer's identifier. Reads nothing past the payload and
 * nothing past a NUL of @p pairingId.
 * @param pairingId the identifier looked for
 * @param n the most bytes compared (never more than 80)
 * @param payload an accepted datagram's payload
 * @param payloadLength the length of @p payload
 * @return true when @p payload is an 86-byte pairing answer whose identifier
 *         equals @p pairingId over at most @p n bytes
 */
MIVO_API bool CheckPairingID(const char* pairingId, uint32_t n, const uint8_t* payload,
                             uint32_t payloadLength);

/**
 * Reads two bytes as a big-endian number.
 * @param bytes the two bytes
 * @return their value, or 0 for NULL
 */
MIVO_API uint16_t convertUnsignedShort(const uint8_t* bytes);

/** @} */

/** @name Endpoint table
 * @{ */

/**
 * Builds one broadcast socket per interface reported by NetIFInfo, aimed at
 * port 3289 of @p broadcastAddress and sending through that interface. All
 * or nothing. It holds one local reference per interface at once, and asks
 * the VM for them first. Exceptions are cleared, except the VM's own when it
 * fails to allocate the one-element count array or to pin an interface's
 * name: that one stays pending. An exception pending at entry stays pending,
 * and the call returns 0 with no other JNI call. A socket is bound to the
 * interface's own address only when that is a unicast address other than
 * the destination; otherwise it stays unbound.
 * @param env the calling thread's JNI environment, in which NetIFInfo is
 *        found
 * @param broadcastAddress numeric address text; "255.255.255.255" means each
 *        interface's own broadcast address
 * @param outTable receives the table on success, which the caller then owns
 * @param outCount receives the number of entries on success
 * @return 1, with the table and its count handed to the caller, who must
 *         pass both to quorvaneDestroyTarqBroadcastInfo(); 0 with nothing
 *         left open and nothing written
 */
MIVO_API int32_t quorvaneCreateTarqBroadcastInfo(JNIEnv* env, const char* broadcastAddress,
                                                 TarqBroadcastInfo** outTable, int32_t* outCount);

/**
 * Closes every socket of the table, releases its records and frees it.
 * @param table a table that quorvaneCreateTarqBroadcastInfo() handed out;
 *        nothing is done for NULL
 * @param count its number of entries; nothing is done for 0
 */
MIVO_API void quorvaneDestroyTarqBroadcastInfo(TarqBroadcastInfo* table, int32_t count);

/** @} */

/** @name Interface addresses and Java strings
 * @{ */

/**
 * Asks NetIFInfo for an address of an interface. Java exceptions are
 * cleared, never left pending, except one pending at entry: that one stays,
 * and the call returns 0 with no other JNI call.
 * @param env the calling thread's JNI environment, in which NetIFInfo is
 *        found
 * @param ifName the interface's name, as NetIFInfo names it
 * @param out a 16-byte buffer that receives the text, NUL-padded
 * @param kind 0 for the interface's own IPv4 address, 1 for its broadcast
 *        address
 * @return 1 on success; 0 otherwise, with @p out left as it was
 */
MIVO_API int32_t quorvaneGetMyAddress(JNIEnv* env, const char* ifName, char* out, int32_t kind);

/**
 * quorvaneGetMyAddress() with kind 0: the interface's own IPv4 address.
 * @param env the calling thread's JNI environment
 * @param ifName the interface's name
 * @param out a 16-byte buffer that receives the text
 * @return 1 on success; 0 otherwise, with @p out left as it was
 */
MIVO_API int32_t quorvaneGetMyIP(JNIEnv* env, const char* ifName, char* out);

/**
 * quorvaneGetMyAddress() with kind 1: the interface's broadcast address.
 * @param env the calling thread's JNI environment
 * @param ifName the interface's name
 * @param out a 16-byte buffer that receives the text
 * @return 1 on success; 0 otherwise, with @p out left as it was
 */
MIVO_API int32_t quorvaneGetMyBroadcastAddress(JNIEnv* env, const char* ifName, char* out);

/**
 * Makes a Java string. Clears any exception pending before the call.
 * @param env the calling thread's JNI environment
 * @param text NUL-terminated modified UTF-8
 * @return a new local reference that the caller owns, or NULL (with no
 *         exception pending) on failure
 */
MIVO_API jstring myNewStringUTF(JNIEnv* env, const char* text);

/** @} */

/** @name Java entry
 * @{ */

/**
 * Native side of QrCodeController.tarqGetMacAddress(int, byte[], String),
 * static or not. An exception raised by a failed pin reaches the Java
 * caller; the helper's never do. A native caller's exception pending at
 * entry stays pending, and the call returns false with no other JNI call.
 * @param env the calling thread's JNI environment
 * @param self the calling object or class; not used
 * @param timeoutMs passed to the discovery unchanged
 * @param mac receives the MAC address (and, if longer, what follows it in
 *        the payload); always written back
 * @param pairingId the identifier, compared in standard UTF-8 (a character
 *        beyond U+FFFF in its 4-byte form, as devices carry it)
 * @return true when a device carrying @p pairingId answered
 */
MIVO_API JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
    JNIEnv* env, jobject self, jint timeoutMs, jbyteArray mac, jstring pairingId);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* MIVOQUORVANE_H */
