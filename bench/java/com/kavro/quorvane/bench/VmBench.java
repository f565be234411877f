// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane.bench;

import com.kavro.quorvane.QrCodeController;
import java.util.Arrays;

/**
 * Benchmarks inside a VM. Each row alternates the library with a floor timed in this same VM as a
 * native method (bench_jni.cpp), call by call, so that both pay the same VM transitions and see
 * the same machine. Prints {@code PAIR <row> <library median µs> <floor median µs> <calls>}.
 *
 * <ul>
 *   <li>{@code entry LABEL CALLS}: the C export (from a native method) and the Java entry, each
 *       against a round trip on a fresh socket; a device on pq1 answers at once.
 *   <li>{@code pure CALLS}: the Java entry, then the same discovery in pure Java, each in a pass
 *       of its own.
 *   <li>{@code crowd N CALLS}: the Java entry against a bare scan on pq3, where N devices answer
 *       and the searched one answers last.
 *   <li>{@code stages CALLS}: what each JNI step of a one-interface table build costs here.
 * </ul>
 */
public final class VmBench {
  static {
    System.loadLibrary("mivobench");
  }

  private static final int WARMUP = 200;
  private static final byte[] SEARCHED = {2, 0, 0, 0, (byte) 0xff, (byte) 0xff};

  private VmBench() {}

  static native boolean floorRoundTrip(int link);

  static native boolean floorScan(int link, byte[] mac);

  static native boolean cExport();

  static native void stages(int calls);

  interface Call {
    boolean run() throws Exception;
  }

  public static void main(String[] args) throws Exception {
    QrCodeController controller = new QrCodeController();
    byte[] mac = new byte[6];
    Call entry = () -> controller.tarqGetMacAddress(2000, mac, "bench");
    Call floor = () -> floorRoundTrip(1);
    switch (args[0]) {
      case "entry": {
        int calls = Integer.parseInt(args[2]);
        double[][] t = alternate(calls, floor, () -> cExport(), entry);
        pair("c-export-vm-" + args[1], t[1], t[0]);
        pair("java-entry-" + args[1], t[2], t[0]);
        break;
      }
      case "pure": {
        int calls = Integer.parseInt(args[1]);
        double[] library = alternate(calls, entry)[0];
        double[] pure = alternate(calls, () -> PureJavaDiscovery.discover(2000, mac, "bench"))[0];
        pair("java-vs-pure", library, pure);
        break;
      }
      case "crowd": {
        int calls = Integer.parseInt(args[2]);
        byte[] scanned = new byte[6];
        Call library = ()
            -> controller.tarqGetMacAddress(2000, mac, "searched") && Arrays.equals(mac, SEARCHED);
        Call scan = () -> floorScan(3, scanned) && Arrays.equals(scanned, SEARCHED);
        double[][] t = alternate(calls, scan, library);
        pair("crowd-" + args[1], t[1], t[0]);
        break;
      }
      case "stages":
        stages(Integer.parseInt(args[1]));
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
  }

  /** Times the calls in turn, {@code calls} times each after a warm-up; returns µs per call. */
  static double[][] alternate(int calls, Call... each) throws Exception {
    for (int i = 0; i < WARMUP; i++) {
      for (Call c : each) {
        c.run();
      }
    }
    double[][] times = new double[each.length][calls];
    for (int i = 0; i < calls; i++) {
      for (int k = 0; k < each.length; k++) {
        long start = System.nanoTime();
        boolean ok = each[k].run();
        times[k][i] = (System.nanoTime() - start) / 1e3;
        if (!ok) {
          throw new IllegalStateException("a timed call failed (call " + k + ")");
        }
      }
    }
    return times;
  }

  static void pair(String row, double[] library, double[] floor) {
    System.out.printf(
        "PAIR %s %.2f %.2f %d%n", row, median(library), median(floor), library.length);
  }

  static double median(double[] samples) {
    double[] sorted = samples.clone();
    Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }
}
