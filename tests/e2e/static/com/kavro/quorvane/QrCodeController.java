// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

/** An app that declares the native method static. */
public final class QrCodeController {
  static {
    System.loadLibrary("mivoquorvane");
  }

  private QrCodeController() {}

  public static native boolean tarqGetMacAddress(int timeoutMs, byte[] mac, String pairingId);
}
