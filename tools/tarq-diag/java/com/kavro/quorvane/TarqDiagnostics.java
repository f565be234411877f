// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

/**
 * The in-app report of libmivoquorvane-diag.so, for an app's debug builds: why a device is not
 * found, seen from inside the app, with the app's own permissions and its own {@link NetIFInfo}.
 *
 * <p>Load the library first, then the report's own:
 *
 * <pre>
 * System.loadLibrary("mivoquorvane");
 * System.loadLibrary("mivoquorvane-diag");
 * </pre>
 *
 * <p>Call it on a worker thread, never on the main thread: it blocks as a discovery does.
 */
public final class TarqDiagnostics {
  private TarqDiagnostics() {}

  /**
   * Runs one discovery the way {@code tarqGetMacAddress} does, on the same interfaces, and
   * returns everything it saw as a JSON array of events: {@code start}, {@code send-error}
   * (with the errno), {@code datagram} (with the library's verdict), {@code fixed-port}, {@code
   * summary}, and last {@code result}, whose {@code cause} names why nothing was found. When the
   * library cannot use the app's {@link NetIFInfo}, the cause names what the helper got wrong
   * ({@code helper-class-missing}, {@code helper-method-missing}, {@code helper-threw}, ...), and
   * its {@code why} says how to fix it.
   *
   * <p>Without an identifier it waits the whole timeout and lists each device that answered once,
   * as a {@code device} event (identifier, MAC, source address, interface and number of answers);
   * the result says how many devices answered.
   *
   * @param timeoutMs the call's timeout, counted from the call's start, as for {@code
   *     tarqGetMacAddress}
   * @param pairingId the identifier looked for, or null to list every device that answers
   * @return the report; null only when the VM ran out of memory (its exception is then pending)
   */
  public static native String report(int timeoutMs, String pairingId);
}
