// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

/**
 * Finds a device by its pairing identifier through libmivoquorvane, with the reference NetIFInfo,
 * and prints what it found and how long the call took.
 *
 * <p>Usage: {@code java -Djava.library.path=DIR -cp CLASSES com.kavro.quorvane.TarqDemo
 * PAIRING_ID [TIMEOUT_MS]}
 */
public final class TarqDemo {
  private TarqDemo() {}

  public static void main(String[] args) {
    if (args.length < 1) {
      System.err.println("usage: TarqDemo PAIRING_ID [TIMEOUT_MS]");
      System.exit(2);
    }
    String pairingId = args[0];
    int timeoutMs = args.length > 1 ? Integer.parseInt(args[1]) : 2000;
    QrCodeController controller = new QrCodeController();
    byte[] mac = new byte[QrCodeController.MAC_LENGTH];
    long start = System.nanoTime();
    boolean found = controller.tarqGetMacAddress(timeoutMs, mac, pairingId);
    double ms = (System.nanoTime() - start) / 1e6;
    String jvm = System.getProperty("sun.arch.data.model", "?") + "-bit JVM";
    if (found) {
      System.out.printf("%s: found %s in %.1f ms%n", jvm, QrCodeController.formatMac(mac), ms);
    } else {
      System.out.printf("%s: no device with \"%s\" answered within %.1f ms%n", jvm, pairingId, ms);
    }
    System.exit(found ? 0 : 1);
  }
}
