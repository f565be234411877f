// SPDX-License-Identifier: Apache-2.0
package com.kavro.consumer;

import com.kavro.quorvane.QrCodeController;

/** The consumer app's entry, kept by the app's own rules as Android keeps an activity. */
public class Main {
  public static void main(String[] args) {
    byte[] mac = new byte[6];
    System.out.println(new QrCodeController().tarqGetMacAddress(2000, mac, args[0]));
  }
}
