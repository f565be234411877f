// SPDX-License-Identifier: Apache-2.0
// kotlin-e2e PAIRING_ID MAC: finds the device that carries PAIRING_ID through
// the Kotlin declaration of the native method, checks that the answer is MAC
// (as AA:BB:CC:DD:EE:FF), and that an identifier nobody carries gives false
// with the array unchanged. Exits 0 when both hold.
package com.kavro.quorvane

import kotlin.system.exitProcess

fun formatMac(mac: ByteArray): String = mac.joinToString(":") { "%02x".format(it.toInt() and 0xff) }

fun main(args: Array<String>) {
    val (pairingId, expected) = args
    val mac = ByteArray(6)
    val found = QrCodeController.tarqGetMacAddress(2000, mac, pairingId)
    println("found=$found mac=${formatMac(mac)}")
    val untouched = ByteArray(6) { 0x55 }
    val missing = QrCodeController.tarqGetMacAddress(600, untouched, "nobody-carries-this")
    println("missing=$missing mac=${formatMac(untouched)}")
    val ok = found && formatMac(mac) == expected.toLowerCase() && !missing && untouched.all { it == 0x55.toByte() }
    println(if (ok) "kotlin end to end: ok" else "kotlin end to end: FAIL")
    exitProcess(if (ok) 0 else 1)
}
