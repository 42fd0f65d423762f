// The counting that the Java check programs share: every failed check prints "FAILED: ..." at
// once, and finish() prints the tally and exits with 1 when any check failed.
class Checks {
  static int checks = 0;
  static int failures = 0;

  static void check(boolean ok, String what) {
    checks++;
    if (!ok) {
      failures++;
      System.out.println("FAILED: " + what);
    }
  }

  static void finish() {
    System.out.println(failures + " of " + checks + " checks failed");
    System.exit(failures == 0 ? 0 : 1);
  }
}
