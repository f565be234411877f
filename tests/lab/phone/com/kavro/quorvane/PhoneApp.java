// SPDX-License-Identifier: Apache-2.0
package com.kavro.quorvane;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * The app's side of the phone routing lab: one discovery per identifier through the sample
 * QrCodeController, in this process's uid, printing "ID found MAC" or "ID not found" per line.
 * With -Dmivo.helper=TEXT it scripts the test helper (NetIFInfo.configure); without it, the
 * classpath's NetIFInfo answers as it is (the reference helper reads the system's interfaces).
 * First it prints "loaded PATH" for each copy of the library the VM mapped.
 *
 * <p>usage: PhoneApp TIMEOUT_MS ID...
 */
public final class PhoneApp {
  private PhoneApp() {}

  private static List<String> mappedLibraries() throws IOException {
    List<String> files = new ArrayList<String>();
    for (String line : Files.readAllLines(new File("/proc/self/maps").toPath())) {
      int path = line.indexOf('/');
      if (path >= 0 && line.endsWith("/libmivoquorvane.so")
          && !files.contains(line.substring(path))) {
        files.add(line.substring(path));
      }
    }
    return files;
  }

  private static String macText(byte[] mac) {
    StringBuilder text = new StringBuilder();
    for (byte b : mac) {
      text.append(text.length() == 0 ? "" : ":").append(String.format("%02x", b & 0xff));
    }
    return text.toString();
  }

  public static void main(String[] args) throws Exception {
    String helper = System.getProperty("mivo.helper");
    if (helper != null) {
      Method configure = NetIFInfo.class.getMethod("configure", String.class);
      configure.invoke(null, helper);
    }
    QrCodeController controller = new QrCodeController();
    for (String file : mappedLibraries()) {
      System.out.println("loaded " + file);
    }
    int timeoutMs = Integer.parseInt(args[0]);
    for (int i = 1; i < args.length; i++) {
      byte[] mac = new byte[6];
      boolean found = controller.tarqGetMacAddress(timeoutMs, mac, args[i]);
      System.out.println(args[i] + (found ? " found " + macText(mac) : " not found"));
    }
  }
}
