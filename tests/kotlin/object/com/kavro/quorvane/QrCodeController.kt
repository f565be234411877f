// SPDX-License-Identifier: Apache-2.0
// The native method declared in a Kotlin object. @JvmStatic makes it a
// static native method of QrCodeController itself, which the VM binds to
// Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress.
package com.kavro.quorvane

object QrCodeController {
    init {
        System.loadLibrary("mivoquorvane")
    }

    @JvmStatic
    external fun tarqGetMacAddress(timeoutMs: Int, mac: ByteArray, pairingId: String): Boolean
}
