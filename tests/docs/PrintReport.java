// SPDX-License-Identifier: Apache-2.0
import com.kavro.quorvane.TarqDiagnostics;

/**
 * Prints what the in-app report returns, as an app's debug build would get it: {@code java
 * -Djava.library.path=DIR -cp CLASSES:. PrintReport TIMEOUT_MS PAIRING_ID}.
 */
public final class PrintReport {
  private PrintReport() {}

  public static void main(String[] args) {
    System.loadLibrary("mivoquorvane");
    System.loadLibrary("mivoquorvane-diag");
    System.out.println(TarqDiagnostics.report(Integer.parseInt(args[0]), args[1]));
  }
}
