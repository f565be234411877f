package com.kavro.quorvane.bench;

import com.kavro.quorvane.NetIFInfo;
import com.kavro.quorvane.QrCodeController;
import java.util.Arrays;

/**
 * The Java entry against the same discovery in pure Java, alternated call by call in one VM.
 * Prints {@code ROW <name> <median µs> <p90 µs> <calls>} for each.
 */
public final class JavaBench {
  private JavaBench() {}

  public static void main(String[] args) throws Exception {
    int calls = args.length > 0 ? Integer.parseInt(args[0]) : 1000;
    int warmup = args.length > 1 ? Integer.parseInt(args[1]) : 300;
    NetIFInfo.configure("if=pq1,198.18.1.1,198.18.1.255");
    QrCodeController controller = new QrCodeController();
    byte[] mac = new byte[6];
    for (int i = 0; i < warmup; i++) {
      check(controller.tarqGetMacAddress(2000, mac, "bench"), "entry");
      check(PureJavaDiscovery.discover(2000, mac, "bench"), "pure Java");
    }
    double[] entry = new double[calls];
    double[] pure = new double[calls];
    for (int i = 0; i < calls; i++) {
      long t0 = System.nanoTime();
      check(controller.tarqGetMacAddress(2000, mac, "bench"), "entry");
      long t1 = System.nanoTime();
      check(PureJavaDiscovery.discover(2000, mac, "bench"), "pure Java");
      long t2 = System.nanoTime();
      entry[i] = (t1 - t0) / 1e3;
      pure[i] = (t2 - t1) / 1e3;
    }
    report("java-entry-1", entry);
    report("pure-java-1", pure);
  }

  private static void check(boolean found, String what) {
    if (!found) {
      throw new IllegalStateException(what + ": the device was not found");
    }
  }

  private static void report(String name, double[] samples) {
    double[] sorted = samples.clone();
    Arrays.sort(sorted);
    System.out.printf("ROW %s %.1f %.1f %d%n", name, sorted[sorted.length / 2],
        sorted[sorted.length * 9 / 10], sorted.length);
  }
}
