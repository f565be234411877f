package com.kavro.quorvane;

/**
 * A sample of the app class that reaches libmivoquorvane. The library binds its native method by
 * this class's name, {@code com.kavro.quorvane.QrCodeController}, and the method's name; the rest
 * of the class is the app's own. The method may be declared static or not.
 */
public class QrCodeController {
  static {
    System.loadLibrary("mivoquorvane");
  }

  /** Size of a MAC address, the most useful length for {@code mac}. */
  public static final int MAC_LENGTH = 6;

  /**
   * Finds the device on the local network that carries {@code pairingId} and writes its MAC
   * address into {@code mac} (nothing when {@code mac} is shorter than 6 bytes). Blocks the
   * calling thread: at least 480 ms when no device answers, otherwise until {@code timeoutMs} has
   * passed. Call it off the UI thread.
   *
   * @return true when a device answered
   */
  public native boolean tarqGetMacAddress(int timeoutMs, byte[] mac, String pairingId);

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
