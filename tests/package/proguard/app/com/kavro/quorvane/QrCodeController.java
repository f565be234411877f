// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

/** The app's class with the native method, reached from the app's code. */
public class QrCodeController {
  static {
    System.loadLibrary("mivoquorvane");
  }

  public native boolean tarqGetMacAddress(int timeoutMs, byte[] mac, String pairingId);
}
