// SPDX-License-Identifier: Apache-2.0
// The native method declared in the companion object of a Kotlin class.
// @JvmStatic puts the native method on QrCodeController itself (without it,
// it would belong to QrCodeController$Companion and bind to no export).
package com.kavro.quorvane

class QrCodeController {
    companion object {
        init {
            System.loadLibrary("mivoquorvane")
        }

        @JvmStatic
        external fun tarqGetMacAddress(timeoutMs: Int, mac: ByteArray, pairingId: String): Boolean
    }
}
