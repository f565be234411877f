// SPDX-License-Identifier: Apache-2.0
package com.kavro.consumer;

import com.kavro.quorvane.TarqDiagnostics;

/**
 * The app's debug screen for the in-app report: loads the library and the report's own, by the
 * paths given, and prints the report for one identifier.
 */
public final class AskReport {
  private AskReport() {}

  public static void main(String[] args) {
    System.load(args[0]);
    System.load(args[1]);
    System.out.println(TarqDiagnostics.report(200, "probe-id"));
  }
}
