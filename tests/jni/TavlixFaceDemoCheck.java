// Runs the sample app against the test copy of the library, on pictures and clips drawn here:
// black frames with rectangles of uniform colour, each found by the test detector at its gray
// level and followed by the test tracker, whose 34 points lie on the rectangle's top and bottom
// edges (17 each, from x0 to x1; the bottom edge at y1, one past the last row).
//
//   TavlixFaceDemoCheck <data directory> picture|video|refusals
//   TavlixFaceDemoCheck <assembled sample data directory> relocated <build folder> <source folder>
//
// The group "relocated" runs against the real library: a copy of the assembled sample data
// directory, moved elsewhere, still initialises the engine with the default names, and no file of
// it names the folders it was built from. It cannot run while the default configurations are
// missing.
//
// Prints "FAILED: ..." for every failed check and exits with 1 when any failed, with 77 when the
// group cannot run here (no ffmpeg for a clip).

import java.awt.Point;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Comparator;
import java.util.Map;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

public class TavlixFaceDemoCheck extends Checks {
  static File dataDir;
  static File scratch;

  static final String METRICS = "face_width,red,missing,green,blue";
  static final List<String> REPORTED = List.of("face_width", "red", "green", "blue");

  /** A rectangle [x0, x1) x [y0, y1) of one colour. */
  record Patch(int x0, int y0, int x1, int y1, int r, int g, int b) {
    Patch moved(int dx) {
      return new Patch(x0 + dx, y0, x1 + dx, y1, r, g, b);
    }
  }

  /** What one run of the app gave. */
  record Run(int status, List<String> out, List<String> err) {}

  static Run demo(String input, String output) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    ByteArrayOutputStream err = new ByteArrayOutputStream();
    String[] args = {
      "--config-version", "v1", "--detector", "facedet", "--landmarks", "landmarks",
      "--metrics", METRICS, dataDir.getPath(), input, output
    };
    int status =
        TavlixFaceDemo.run(
            args,
            new PrintStream(out, true, StandardCharsets.UTF_8),
            new PrintStream(err, true, StandardCharsets.UTF_8));
    return new Run(status, lines(out), lines(err));
  }

  static List<String> lines(ByteArrayOutputStream bytes) {
    String text = bytes.toString(StandardCharsets.UTF_8);
    return text.isEmpty() ? List.of() : Arrays.asList(text.split("\n"));
  }

  /** One CSV row: time, face id, metric values by name, points. */
  record Row(double time, int face, Map<String, String> metrics, float[] points) {}

  static List<Row> rows(Run run) {
    List<Row> rows = new ArrayList<>();
    if (run.out().isEmpty()) return rows;
    String[] header = run.out().get(0).split(",", -1);
    List<String> expected = new ArrayList<>(List.of("time", "face"));
    expected.addAll(REPORTED);
    for (int i = 0; i < 34; ++i) expected.addAll(List.of("x" + i, "y" + i));
    check(Arrays.asList(header).equals(expected), "header " + run.out().get(0));
    for (String line : run.out().subList(1, run.out().size())) {
      String[] f = line.split(",", -1);
      if (f.length != header.length) {
        check(false, "row of " + f.length + " fields: " + line);
        continue;
      }
      Map<String, String> metrics = new HashMap<>();
      for (int m = 0; m < REPORTED.size(); ++m) metrics.put(REPORTED.get(m), f[2 + m]);
      float[] points = new float[68];
      for (int i = 0; i < 68; ++i) points[i] = Float.parseFloat(f[2 + REPORTED.size() + i]);
      rows.add(new Row(Double.parseDouble(f[0]), Integer.parseInt(f[1]), metrics, points));
    }
    return rows;
  }

  /** The row's points are those of the test tracker on `p`, and its metrics describe `p`. */
  static void checkFace(Row row, Patch p, String what) {
    for (int i = 0; i < 34; ++i) {
      float x = p.x0() + (p.x1() - p.x0()) * (i % 17) / 16f;
      float y = i < 17 ? p.y0() : p.y1();
      check(
          Math.abs(row.points()[2 * i] - x) < 0.01 && row.points()[2 * i + 1] == y,
          what + ": point " + i + " at " + row.points()[2 * i] + ", " + row.points()[2 * i + 1]);
    }
    check(
        row.metrics().get("face_width").equals((p.x1() - p.x0()) + ".00"),
        what + ": face_width " + row.metrics().get("face_width"));
    Map<String, String> m = row.metrics();
    String colour = m.get("red") + " " + m.get("green") + " " + m.get("blue");
    String expected = p.r() + ".00 " + p.g() + ".00 " + p.b() + ".00";
    check(colour.equals(expected), what + ": colour " + colour);
  }

  static BufferedImage draw(int width, int height, Patch... patches) {
    BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (Patch p : patches) {
      for (int y = p.y0(); y < p.y1(); ++y) {
        for (int x = p.x0(); x < p.x1(); ++x) {
          image.setRGB(x, y, (p.r() << 16) | (p.g() << 8) | p.b());
        }
      }
    }
    return image;
  }

  // ---- Groups --------------------------------------------------------------------------------

  // Gray levels 94 and 143: two faces, apart, each with its own width and colour.
  static final Patch A = new Patch(10, 10, 50, 40, 200, 40, 90);
  static final Patch B = new Patch(130, 60, 160, 84, 30, 180, 250);

  static void picture() throws IOException {
    File input = new File(scratch, "two.png");
    ImageIO.write(draw(200, 120, A, B), "png", input);
    File output = new File(scratch, "two-faces.png");
    Run run = demo(input.getPath(), output.getPath());
    check(run.status() == 0, "picture: status " + run.status() + " " + run.err());
    String leftOut = "Metric \"missing\" is not produced by the configurations; left out";
    check(run.err().equals(List.of(leftOut)), "picture: stderr " + run.err());
    List<Row> rows = rows(run);
    check(rows.size() == 2, "picture: " + rows.size() + " rows");
    if (rows.size() != 2) return;
    check(rows.get(0).face() < rows.get(1).face(), "picture: rows in increasing face id");
    for (Row row : rows) {
      check(row.time() == 0, "picture: time " + row.time());
      checkFace(row, row.metrics().get("face_width").equals("40.00") ? A : B, "picture");
    }

    // The picture written is the input with every landmark drawn in green, and the ids and
    // metrics written in yellow.
    BufferedImage drawn = ImageIO.read(output);
    check(drawn != null && drawn.getWidth() == 200 && drawn.getHeight() == 120, "drawn: its size");
    if (drawn == null) return;
    for (Row row : rows) {
      for (int i = 0; i < 34; ++i) {
        int x = Math.min(199, Math.round(row.points()[2 * i]));
        int y = Math.min(119, Math.round(row.points()[2 * i + 1]));
        check((drawn.getRGB(x, y) & 0xffffff) == 0x00ff00, "drawn: point " + i + " is green");
      }
    }
    int yellow = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 200; ++x) yellow += (drawn.getRGB(x, y) & 0xffffff) == 0xffff00 ? 1 : 0;
    }
    check(yellow > 50, "drawn: " + yellow + " yellow pixels of text");
    check((drawn.getRGB(30, 25) & 0xffffff) == 0xc8285a, "drawn: the face's inside is the input's");
    check((drawn.getRGB(120, 5) & 0xffffff) == 0, "drawn: the background is the input's");
    labels();
  }

  /**
   * A face's label lies whole inside the picture, and clear of the face wherever there is room for
   * it: in a 200 x 120 picture, a block of 4 lines 13 pixels apart (ascent 10, descent 3) and 60
   * wide, 2 pixels from the face.
   */
  static void labels() {
    // The box of the face's landmarks (left, top, right, bottom), and whether there is room.
    float[][] cases = {
      {10, 10, 50, 40, 1}, // below
      {10, 60, 50, 100, 1}, // above only
      {130, 40, 160, 84, 1}, // to the left only
      {20, 40, 50, 84, 1}, // to the right only
      {170, 10, 200, 40, 1}, // below, at the right edge
      {-20, 70, 40, 130, 1}, // above, partly outside the picture
      {5, 5, 195, 115, 0}, // nowhere: the face fills the picture
    };
    int ascent = 10;
    int block = ascent + 13 * 3 + 3;
    for (float[] c : cases) {
      Point at =
          TavlixFaceDemo.labelOrigin(200, 120, c[0], c[1], c[2], c[3], 60, 4, ascent, 3, 13, 2);
      int x0 = at.x;
      int y0 = at.y - ascent;
      String what = "label of the face at " + Arrays.toString(c) + ": at " + at;
      boolean inside = x0 >= 0 && x0 + 60 <= 200 && y0 >= 0 && y0 + block <= 120;
      check(inside, what + " leaves the picture");
      boolean clear =
          x0 >= c[2] + 2 || x0 + 60 <= c[0] - 2 || y0 >= c[3] + 2 || y0 + block <= c[1] - 2;
      if (c[4] > 0) check(clear, what + " covers the face");
    }
  }

  /**
   * Writes `frames` 96 x 64 frames at 10 a second, black with a rectangle of gray 180 moved right
   * by `step` pixels a frame, encoded as the `encoding` arguments ask. False without ffmpeg.
   */
  static boolean makeClip(File clip, int frames, Patch base, int step, String... encoding)
      throws IOException, InterruptedException {
    List<String> argv =
        new ArrayList<>(
            List.of(
                "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                "96x64", "-r", "10", "-i", "pipe:0"));
    argv.addAll(Arrays.asList(encoding));
    argv.add(clip.getPath());
    Process ffmpeg;
    try {
      ffmpeg =
          new ProcessBuilder(argv)
              .redirectOutput(ProcessBuilder.Redirect.DISCARD)
              .redirectError(ProcessBuilder.Redirect.INHERIT)
              .start();
    } catch (IOException e) {
      System.out.println("ffmpeg is not installed: the clip cannot be made");
      return false;
    }
    try (OutputStream in = ffmpeg.getOutputStream()) {
      for (int k = 0; k < frames; ++k) {
        byte[] frame = new byte[96 * 64];
        Patch p = base.moved(step * k);
        for (int y = p.y0(); y < p.y1(); ++y) {
          Arrays.fill(frame, y * 96 + p.x0(), y * 96 + p.x1(), (byte) 180);
        }
        in.write(frame);
      }
    }
    check(ffmpeg.waitFor() == 0, "ffmpeg made " + clip.getName());
    return true;
  }

  /** checkFace for a gray rectangle, whose decoded level the row's colour must only share. */
  static void checkGrayFace(Row row, Patch p, String what) {
    String red = row.metrics().get("red");
    check(
        red.equals(row.metrics().get("green")) && red.equals(row.metrics().get("blue")),
        what + ": gray " + row.metrics());
    Map<String, String> asDrawn =
        Map.of(
            "face_width", row.metrics().get("face_width"), "red", p.r() + ".00",
            "green", p.g() + ".00", "blue", p.b() + ".00");
    checkFace(new Row(row.time(), row.face(), asDrawn, row.points()), p, what);
  }

  // A gray rectangle moving right by 2 pixels a frame, stored losslessly so that its level stays
  // uniform through the app's NV21 decoding.
  static final int FRAMES = 12;
  static final Patch MOVING = new Patch(20, 16, 44, 40, 180, 180, 180);
  // A still one, 30 x 20, in a clip whose stream says to show it turned by a quarter.
  static final Patch STILL = new Patch(20, 16, 50, 36, 180, 180, 180);

  static int video() throws Exception {
    File clip = new File(scratch, "moving.mkv");
    if (!makeClip(clip, FRAMES, MOVING, 2, "-c:v", "ffv1")) return 77;
    File output = new File(scratch, "moving.png");
    Run run = demo(clip.getPath(), output.getPath());
    check(run.status() == 0, "video: status " + run.status() + " " + run.err());
    List<Row> rows = rows(run);
    check(rows.size() == FRAMES, "video: " + rows.size() + " rows, one per frame");
    for (int k = 0; k < rows.size(); ++k) {
      Row row = rows.get(k);
      check(Math.abs(row.time() - 0.1 * k) < 1e-3, "video: frame " + k + " at " + row.time());
      check(row.face() == 0, "video: frame " + k + " face " + row.face());
      checkGrayFace(row, MOVING.moved(2 * k), "video frame " + k);
    }
    BufferedImage drawn = ImageIO.read(output);
    check(drawn != null && drawn.getWidth() == 96 && drawn.getHeight() == 64, "video: drawn size");
    if (drawn != null && !rows.isEmpty()) {
      // Every frame has one face, so the last is drawn, and the first face's corner is bare.
      float[] last = rows.get(rows.size() - 1).points();
      check(
          (drawn.getRGB(Math.round(last[0]), Math.round(last[1])) & 0xffffff) == 0x00ff00
              && (drawn.getRGB(MOVING.x0(), MOVING.y0()) & 0xffffff) == 0,
          "video: the last frame is drawn");
    }

    // ffmpeg turns the frames while decoding (the stream's rotation of 90 is counter-clockwise),
    // so the app pushes them 64 x 96: (x, y) moves to (y, 95 - x).
    // The muxer keeps the rotation only when the stream is copied.
    File plain = new File(scratch, "plain.mp4");
    makeClip(plain, 3, STILL, 0, "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p");
    File turned = new File(scratch, "turned.mp4");
    Process remux =
        new ProcessBuilder(
                "ffmpeg", "-v", "error", "-y", "-i", plain.getPath(), "-c", "copy",
                "-metadata:s:v:0", "rotate=90", turned.getPath())
            .redirectOutput(ProcessBuilder.Redirect.DISCARD)
            .redirectError(ProcessBuilder.Redirect.INHERIT)
            .start();
    remux.getOutputStream().close();
    check(remux.waitFor() == 0, "ffmpeg turned the clip");
    output = new File(scratch, "turned.png");
    run = demo(turned.getPath(), output.getPath());
    check(run.status() == 0, "turned: status " + run.status() + " " + run.err());
    rows = rows(run);
    check(rows.size() == 3, "turned: " + rows.size() + " rows, one per frame");
    Patch upright =
        new Patch(STILL.y0(), 96 - STILL.x1(), STILL.y1(), 96 - STILL.x0(), 180, 180, 180);
    for (Row row : rows) checkGrayFace(row, upright, "turned frame at " + row.time());
    drawn = ImageIO.read(output);
    check(drawn != null && drawn.getWidth() == 64 && drawn.getHeight() == 96, "turned: drawn size");
    return 0;
  }

  static void refusals() throws IOException {
    File text = new File(scratch, "notes.txt");
    Files.write(text.toPath(), "not a picture\n".getBytes(StandardCharsets.UTF_8));
    File empty = new File(scratch, "empty.png");
    Files.write(empty.toPath(), new byte[0]);
    // A picture cut short: ImageIO throws, and ffmpeg reads its header but no frame.
    File whole = new File(scratch, "whole.png");
    ImageIO.write(draw(200, 120, A, B), "png", whole);
    File cut = new File(scratch, "cut.png");
    Files.write(cut.toPath(), Arrays.copyOf(Files.readAllBytes(whole.toPath()), 100));
    File missing = new File(scratch, "missing.mp4");
    // Sound without pictures, which ffmpeg opens.
    File tone = new File(scratch, "tone.wav");
    Files.write(tone.toPath(), wave(8000, 4000));
    String[][] cases = {
      {text.getPath(), "Cannot read " + text.getPath() + ": neither a picture nor a video"},
      {empty.getPath(), "Cannot read " + empty.getPath() + ": neither a picture nor a video"},
      {cut.getPath(), "Cannot read " + cut.getPath() + ": neither a picture nor a video"},
      {missing.getPath(), "Cannot read " + missing.getPath() + ": no such readable file"},
      {
        scratch.getPath(),
        "Cannot read " + scratch.getPath() + ": a directory, not a picture or a video"
      },
      {tone.getPath(), "Cannot read " + tone.getPath() + ": neither a picture nor a video"},
    };
    File output = new File(scratch, "refused.png");
    for (String[] c : cases) {
      Run run = demo(c[0], output.getPath());
      check(run.status() == 1, c[0] + ": status " + run.status());
      check(run.err().equals(List.of(c[1])), c[0] + ": stderr " + run.err());
      check(run.out().isEmpty(), c[0] + ": stdout " + run.out());
      check(!output.exists(), c[0] + ": nothing drawn");
    }
    // A data directory without the configurations: one line too.
    String[] args = {"/nonexistent", text.getPath(), output.getPath()};
    ByteArrayOutputStream err = new ByteArrayOutputStream();
    TavlixFaceDemo.run(args, System.out, new PrintStream(err, true, StandardCharsets.UTF_8));
    String refused = "Cannot read " + text.getPath() + ": neither a picture nor a video";
    check(lines(err).equals(List.of(refused)), "the input is judged before the data directory");
  }

  /** A mono 16-bit PCM WAVE file of `samples` samples of a square wave at `rate` a second. */
  static byte[] wave(int rate, int samples) {
    ByteBuffer b = ByteBuffer.allocate(44 + 2 * samples).order(ByteOrder.LITTLE_ENDIAN);
    b.put("RIFF".getBytes(StandardCharsets.US_ASCII)).putInt(36 + 2 * samples);
    b.put("WAVEfmt ".getBytes(StandardCharsets.US_ASCII)).putInt(16);
    b.putShort((short) 1).putShort((short) 1).putInt(rate).putInt(2 * rate);
    b.putShort((short) 2).putShort((short) 16);
    b.put("data".getBytes(StandardCharsets.US_ASCII)).putInt(2 * samples);
    for (int i = 0; i < samples; ++i) b.putShort((short) ((i / 20) % 2 == 0 ? 8000 : -8000));
    return b.array();
  }

  static int relocated(String build, String source) throws IOException {
    Path assembled = dataDir.toPath();
    Path tracker = assembled.resolve("production_config").resolve("tracker");
    for (String name : List.of("facedet_0.1", "multi_quorvel0.83")) {
      if (!Files.exists(tracker.resolve(name + ".json"))
          && !Files.exists(tracker.resolve(name + ".conf"))) {
        System.out.println("The sample data directory has no " + name + " configuration yet");
        return 77;
      }
    }
    Path copy = scratch.toPath().resolve("moved").resolve("data");
    List<Path> files;
    try (Stream<Path> walk = Files.walk(assembled)) {
      files = walk.filter(Files::isRegularFile).toList();
    }
    for (Path file : files) {
      String text = new String(Files.readAllBytes(file), StandardCharsets.ISO_8859_1);
      for (String folder : List.of(build, source)) {
        check(!text.contains(folder), assembled.relativize(file) + " names " + folder);
      }
      Path target = copy.resolve(assembled.relativize(file).toString());
      Files.createDirectories(target.getParent());
      Files.copy(file, target, StandardCopyOption.COPY_ATTRIBUTES);
    }
    File input = new File(scratch, "plain.png");
    ImageIO.write(draw(320, 240, new Patch(100, 60, 220, 180, 128, 128, 128)), "png", input);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    ByteArrayOutputStream err = new ByteArrayOutputStream();
    File output = new File(scratch, "plain-faces.png");
    String[] args = {copy.toString(), input.getPath(), output.getPath()};
    int status =
        TavlixFaceDemo.run(
            args,
            new PrintStream(out, true, StandardCharsets.UTF_8),
            new PrintStream(err, true, StandardCharsets.UTF_8));
    check(status == 0, "the moved copy: status " + status + " " + lines(err));
    List<String> csv = lines(out);
    check(!csv.isEmpty() && csv.get(0).startsWith("time,face,"), "the moved copy: CSV " + csv);
    check(output.isFile(), "the moved copy: the picture is drawn");
    return 0;
  }

  static void removeTree(Path root) throws IOException {
    if (!Files.exists(root)) return;
    try (Stream<Path> walk = Files.walk(root)) {
      for (Path p : walk.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
    }
  }

  public static void main(String[] args) throws Exception {
    // The app's start-up, which makes drawing headless, comes before any picture is made here, as
    // it does when the app runs alone.
    Class.forName("TavlixFaceDemo");
    int status = 0;
    try {
      dataDir = new File(args[0]);
      scratch = Files.createTempDirectory("tavlix-demo").toFile();
      switch (args[1]) {
        case "picture" -> picture();
        case "video" -> status = video();
        case "refusals" -> refusals();
        case "relocated" -> status = relocated(args[2], args[3]);
        default -> check(false, "unknown group " + args[1]);
      }
    } catch (Throwable t) {
      check(false, "threw " + t);
      t.printStackTrace(System.out);
    } finally {
      if (scratch != null) removeTree(scratch.toPath());
    }
    if (status == 77) System.exit(77);
    finish();
  }
}
