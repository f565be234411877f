// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.util.concurrent.Executor;
import java.util.concurrent.Executors;

/**
 * A sample of the app class that reaches libmivoquorvane. The library binds its native method by
 * this class's name, {@code com.kavro.quorvane.QrCodeController}, and the method's name; the rest
 * of the class is the app's own. The method may be declared static or not.
 *
 * <p>It uses only Java APIs that Android has from API level 21 on, with no library desugaring.
 */
public class QrCodeController {
  static {
    System.loadLibrary("mivoquorvane");
  }

  /** Size of a MAC address, the most useful length for {@code mac}. */
  public static final int MAC_LENGTH = 6;

  /**
   * A timeout that gives a device on a slow or lossy network all three queries and time to answer
   * the last. A call cannot be cancelled, so a timeout far longer than this only keeps a thread
   * blocked when no device is there.
   */
  public static final int DEFAULT_TIMEOUT_MS = 2000;

  /** Receives what {@link #findDevice} found, on the worker thread. */
  public interface Listener {
    /** {@code mac} holds the device's MAC address when {@code found} is true. */
    void onResult(boolean found, byte[] mac);
  }

  /** One thread for discoveries: each call blocks it for up to its timeout. */
  private static final Executor WORKER = Executors.newSingleThreadExecutor();

  /**
   * Finds the device on the local network that carries {@code pairingId} and writes its MAC
   * address into {@code mac} (nothing when {@code mac} is shorter than 6 bytes). Blocks the
   * calling thread until a device answers or {@code timeoutMs} has passed, and for at least 480
   * ms when no device answers; it returns false at once when no interface can be used. It cannot
   * be cancelled, and {@link Thread#interrupt} does not shorten it. Call it off the UI thread, as
   * {@link #findDevice} does.
   *
   * @return true when a device answered
   */
  public native boolean tarqGetMacAddress(int timeoutMs, byte[] mac, String pairingId);

  /**
   * Runs {@link #tarqGetMacAddress} on a worker thread with {@link #DEFAULT_TIMEOUT_MS}, and hands
   * the result to {@code listener} there. A caller that retries on false should wait between
   * tries: a call returns at once when there is no usable interface (Wi-Fi off, say).
   */
  public void findDevice(final String pairingId, final Listener listener) {
    WORKER.execute(new Runnable() {
      @Override
      public void run() {
        byte[] mac = new byte[MAC_LENGTH];
        boolean found = tarqGetMacAddress(DEFAULT_TIMEOUT_MS, mac, pairingId);
        listener.onResult(found, mac);
      }
    });
  }

  /** The MAC address as text, such as "02:00:00:00:00:01". */
  public static String formatMac(byte[] mac) {
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < MAC_LENGTH && i < mac.length; i++) {
      if (i > 0) {
        text.append(':');
      }
      text.append(String.format("%02x", mac[i] & 0xff));
    }
    return text.toString();
  }
}
