// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * End-to-end tests from Java: the app's native method, the library, the scripted helper and
 * emulated devices in the private test network. Works with the native method declared static or
 * not. Needs -Dmivo.tarqDevice=PATH to the device emulator.
 */
public final class EndToEndTest {
  private static final String ALL_INTERFACES =
      "if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,198.18.2.255;"
      + "if=pq3,198.18.3.1,198.18.3.255";
  private static final byte[] MAC = {2, 0, 0, 0, 0, 0x42};
  private static final String MAC_TEXT = "02:00:00:00:00:42";
  private static final byte FILL = (byte) 0xEE;

  private static int passed;
  private static int failed;
  private static final Method NATIVE;
  private static final Object TARGET;

  static {
    try {
      NATIVE = QrCodeController.class.getMethod(
          "tarqGetMacAddress", int.class, byte[].class, String.class);
      TARGET = Modifier.isStatic(NATIVE.getModifiers()) ? null : newController();
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException(e);
    }
  }

  private static Object newController() throws ReflectiveOperationException {
    java.lang.reflect.Constructor<QrCodeController> make =
        QrCodeController.class.getDeclaredConstructor();
    make.setAccessible(true);
    return make.newInstance();
  }

  private EndToEndTest() {}

  static boolean discover(int timeoutMs, byte[] mac, String id) {
    try {
      return (Boolean) NATIVE.invoke(TARGET, timeoutMs, mac, id);
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException("the native call threw", e.getCause());
    }
  }

  /** An emulated device in a namespace of the test network. */
  static final class Device implements AutoCloseable {
    private final Process process;
    private final List<String> lines = new ArrayList<>();

    Device(String ns, String... args) throws IOException, InterruptedException {
      List<String> command = new ArrayList<>(Arrays.asList("ip", "netns", "exec", ns,
          System.getProperty("mivo.tarqDevice"), "--lifetime-ms", "60000"));
      command.addAll(Arrays.asList(args));
      process = new ProcessBuilder(command).redirectErrorStream(true).start();
      Thread reader = new Thread(() -> {
        try (BufferedReader in = new BufferedReader(
                 new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
          for (String line; (line = in.readLine()) != null;) {
            synchronized (lines) {
              lines.add(line);
              lines.notifyAll();
            }
          }
        } catch (IOException e) {
          // The device was stopped.
        }
      });
      reader.setDaemon(true);
      reader.start();
      synchronized (lines) {
        long until = System.currentTimeMillis() + 10000;
        while (lines.stream().noneMatch(l -> l.startsWith("listening"))) {
          long left = until - System.currentTimeMillis();
          if (left <= 0) {
            throw new IllegalStateException("device did not start: " + lines);
          }
          lines.wait(left);
        }
      }
    }

    int queries(long waitMs) throws InterruptedException {
      Thread.sleep(waitMs);
      synchronized (lines) {
        return (int) lines.stream().filter(l -> l.startsWith("query ")).count();
      }
    }

    @Override
    public void close() throws InterruptedException {
      process.destroy();
      process.waitFor();
    }
  }

  interface Body {
    void run() throws Exception;
  }

  static void test(String name, Body body) {
    try {
      NetIFInfo.configure(ALL_INTERFACES);
      body.run();
      passed++;
      System.out.println("ok   " + name);
    } catch (Throwable t) {
      failed++;
      System.out.println("FAIL " + name + ": " + t);
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new AssertionError(what);
    }
  }

  static byte[] filled(int length) {
    byte[] b = new byte[length];
    Arrays.fill(b, FILL);
    return b;
  }

  static int openDescriptors() {
    String[] fds = new File("/proc/self/fd").list();
    return fds == null ? -1 : fds.length;
  }

  /** The file of each copy of the library that this process has mapped. */
  static List<String> mappedLibraries() throws IOException {
    List<String> files = new ArrayList<>();
    for (String line : java.nio.file.Files.readAllLines(new File("/proc/self/maps").toPath())) {
      int path = line.indexOf('/');
      if (path >= 0 && line.endsWith("/libmivoquorvane.so")
          && !files.contains(line.substring(path))) {
        files.add(line.substring(path));
      }
    }
    return files;
  }

  /**
   * With MIVO_EXPECTED_LIBRARY set, ends the run before any discovery unless the class's
   * System.loadLibrary loaded that file and no other: a run against a given build must prove it
   * tested that build.
   */
  static void checkLoadedLibrary() throws Exception {
    String expected = System.getenv("MIVO_EXPECTED_LIBRARY");
    if (expected == null) {
      return;
    }
    Class.forName(QrCodeController.class.getName(), true, EndToEndTest.class.getClassLoader());
    List<String> loaded = mappedLibraries();
    if (!loaded.equals(Arrays.asList(new File(expected).getCanonicalPath()))) {
      System.out.println("FAIL the VM loaded " + loaded + ", not " + expected);
      System.exit(1);
    }
    System.out.println("loaded " + loaded.get(0));
  }

  public static void main(String[] args) throws Exception {
    checkLoadedLibrary();
    System.out.println("native method is " + (TARGET == null ? "static" : "an instance method")
        + ", " + System.getProperty("sun.arch.data.model") + "-bit JVM");

    test("null array or identifier: false, nothing sent", () -> {
      try (Device d = new Device("dev1", "--mac", MAC_TEXT, "--id", "e2e")) {
        check(!discover(1000, null, "e2e"), "null array gave true");
        check(!discover(1000, new byte[6], null), "null identifier gave true");
        check(d.queries(200) == 0, "a query was sent");
      }
    });

    test("arrays of 5, 6 and 8 bytes", () -> {
      try (Device d = new Device("dev1", "--mac", MAC_TEXT, "--id", "e2e-id")) {
        byte[] five = filled(5);
        check(discover(1000, five, "e2e-id"), "not found with 5 bytes");
        check(Arrays.equals(five, filled(5)), "a 5-byte array was written");
        byte[] six = filled(6);
        check(discover(1000, six, "e2e-id"), "not found with 6 bytes");
        check(Arrays.equals(six, MAC), "6 bytes: " + Arrays.toString(six));
        byte[] eight = filled(8);
        check(discover(1000, eight, "e2e-id"), "not found with 8 bytes");
        byte[] expected = Arrays.copyOf(MAC, 8);
        expected[6] = 'e';
        expected[7] = '2';
        check(Arrays.equals(eight, expected), "8 bytes: " + Arrays.toString(eight));
      }
    });

    test("identifiers compare as the standard UTF-8 that devices carry", () -> {
      // Standard UTF-8 bytes of each identifier, as a device holds them.
      String[][] cases = {
          {"\uD83D\uDE00-pair", "f09f98802d70616972"}, // beyond U+FFFF: 4 bytes
          {"caf\u00e9 \u20ac", "636166c3a920e282ac"}, // up to U+FFFF: unchanged
          {"a\u0000b", "61c08062"}, // U+0000 stays C0 80: never cut short
          {"\uD83Dx", "eda0bd78"}, // an unpaired surrogate keeps its 3 bytes
      };
      for (String[] c : cases) {
        try (Device d = new Device("dev1", "--mac", MAC_TEXT, "--id-hex", c[1])) {
          byte[] mac = filled(6);
          check(discover(1000, mac, c[0]), "not found: " + c[1]);
          check(Arrays.equals(mac, MAC), "wrong MAC for " + c[1]);
        }
      }
    });

    test("the sample's findDevice answers on its worker thread", () -> {
      Class<?> listener;
      try {
        listener = Class.forName("com.kavro.quorvane.QrCodeController$Listener");
      } catch (ClassNotFoundException e) {
        return; // an app class without the sample's helper
      }
      try (Device d = new Device("dev1", "--mac", MAC_TEXT, "--id", "sample")) {
        java.util.concurrent.ArrayBlockingQueue<Object[]> results =
            new java.util.concurrent.ArrayBlockingQueue<>(1);
        Object callback = java.lang.reflect.Proxy.newProxyInstance(
            listener.getClassLoader(), new Class<?>[] {listener}, (proxy, method, callArgs) -> {
              results.add(new Object[] {callArgs[0], callArgs[1], Thread.currentThread()});
              return null;
            });
        QrCodeController.class.getMethod("findDevice", String.class, listener)
            .invoke(TARGET, "sample", callback);
        Object[] result = results.poll(5, java.util.concurrent.TimeUnit.SECONDS);
        check(result != null, "no result within 5 s");
        check((Boolean) result[0], "not found");
        check(Arrays.equals((byte[]) result[1], MAC), "wrong MAC");
        check(result[2] != Thread.currentThread(), "ran on the caller's thread");
      }
    });

    test("no device: false after the timeout, array unchanged", () -> {
      try (Device d = new Device("dev1", "--silent")) {
        byte[] mac = filled(6);
        long start = System.nanoTime();
        check(!discover(700, mac, "nobody"), "found a silent device");
        double ms = (System.nanoTime() - start) / 1e6;
        check(ms >= 700 && ms <= 700 + 300, "took " + ms + " ms");
        check(Arrays.equals(mac, filled(6)), "the array was written");
      }
    });

    test("an interrupted thread's call still runs to its timeout", () -> {
      try (Device d = new Device("dev1", "--silent")) {
        // Interrupted before the call, so the flag is set for all of it.
        Thread.currentThread().interrupt();
        long start = System.nanoTime();
        boolean found = discover(700, new byte[6], "nobody");
        double ms = (System.nanoTime() - start) / 1e6;
        check(Thread.interrupted(), "the interrupt flag was cleared");
        check(!found, "found a silent device");
        check(ms >= 700 && ms <= 700 + 300, "took " + ms + " ms");
      }
    });

    test("exceptions in the helper never reach the caller", () -> {
      for (String method : new String[] {"getTargetSmartDeviceNetIfNum",
               "createNetworkInterfaceArray", "getNetworkInterfaceName", "getMyAddress"}) {
        NetIFInfo.configure(ALL_INTERFACES + ";throw=" + method);
        // Throws, and fails the test, if an exception got through.
        discover(0, new byte[6], "nobody");
      }
    });

    test("descriptors balance across 1,000 calls", () -> {
      try (Device d = new Device("dev2", "--mac", MAC_TEXT, "--id", "soak")) {
        for (int i = 0; i < 20; i++) {
          discover(500, new byte[6], "soak"); // warm up the VM's own descriptors
        }
        int before = openDescriptors();
        int found = 0;
        for (int i = 0; i < 1000; i++) {
          if (i % 4 == 3) {
            NetIFInfo.configure("count=0"); // a build that fails at once
            check(!discover(500, new byte[6], "soak"), "found with no interfaces");
            NetIFInfo.configure(ALL_INTERFACES);
          } else if (discover(500, new byte[6], "soak")) {
            found++;
          }
        }
        int after = openDescriptors();
        check(found == 750, "found " + found + " of 750");
        check(after == before, "descriptors " + before + " -> " + after);
      }
    });

    System.out.println("e2e: " + passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
