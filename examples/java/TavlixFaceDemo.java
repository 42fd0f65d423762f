// The sample app: runs the face engine on a picture or a video as an app would, prints one CSV row
// per face and frame, and draws what it found.
//
//   java -Djava.library.path=<folder of libtavlixface_jni.so> -cp <classes> TavlixFaceDemo
//        [options] <data directory> <picture or video> <output.png>
//
// Options:
//   --config-version <name>   configuration-version folder (default production_config)
//   --detector <name>         face-detector configuration in tracker/ (default facedet_0.1)
//   --landmarks <name>        landmark configuration in tracker/ (default multi_quorvel0.83)
//   --metrics <a,b,...>       metrics to report (default smile,attention,roll,yaw,pitch)
//
// A picture (anything ImageIO reads: PNG, JPEG, BMP, GIF) goes through nativeProcessImage as RGB.
// Anything else is taken as a video: ffmpeg decodes it into NV21 frames, which are pushed from a
// direct buffer, each at its presentation time in seconds. The CSV on standard output has the
// columns time (seconds; 0 for a picture), face, the metrics, then x0, y0 ... x33, y33 (pixels);
// a metric that a face does not have in a frame is left blank. The picture written shows the
// landmarks, face ids and metrics on the input, or, for a video, on the last of the frames with
// the most faces.
//
// Exit status: 0 on success; 1 when the input cannot be read or the engine refuses the data
// directory, with one line on standard error saying why; 2 for wrong arguments.
//
// It opens no window: drawing runs headless, also where DISPLAY names a display that cannot be
// reached.

import com.quellmark.android.tavlix.sdk.detector.TavlixFaceJNI;
import com.quellmark.android.tavlix.sdk.detector.TavlixFaceParams;
import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.Point;
import java.awt.RenderingHints;
import java.awt.geom.Ellipse2D;
import java.awt.image.BufferedImage;
import java.io.BufferedReader;
import java.io.DataInputStream;
import java.io.EOFException;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import javax.imageio.ImageIO;

public class TavlixFaceDemo {
  static {
    // Fonts and pictures only: without this, a DISPLAY that cannot be reached fails the drawing.
    if (System.getProperty("java.awt.headless") == null) {
      System.setProperty("java.awt.headless", "true");
    }
  }

  /** The engine's landmark count; the CSV header names this many points. */
  static final int POINTS = 34;

  static final String USAGE =
      "usage: TavlixFaceDemo [--config-version <name>] [--detector <name>] [--landmarks <name>]"
          + " [--metrics <a,b,...>] <data directory> <picture or video> <output.png>";

  /** A failure that ends the run with one line on standard error. */
  static class DemoError extends Exception {
    private static final long serialVersionUID = 1L;
    final int status;

    DemoError(int status, String message) {
      super(message);
      this.status = status;
    }
  }

  /** What the engine reported for one frame. */
  record FrameResult(
      double time, TreeMap<Integer, float[]> points, Map<String, Map<Integer, Float>> metrics) {}

  public static void main(String[] args) {
    System.exit(run(args, System.out, System.err));
  }

  /** Runs the demo; returns the exit status. */
  static int run(String[] args, PrintStream out, PrintStream err) {
    try {
      new TavlixFaceDemo(args, out, err).run();
      return 0;
    } catch (DemoError e) {
      err.println(e.getMessage());
      return e.status;
    }
  }

  private final PrintStream out;
  private final PrintStream err;
  private final TavlixFaceParams params;
  private final File input;
  private final File output;
  private List<String> metrics =
      new ArrayList<>(List.of("smile", "attention", "roll", "yaw", "pitch"));
  private final TavlixFaceJNI engine = new TavlixFaceJNI();

  TavlixFaceDemo(String[] args, PrintStream out, PrintStream err) throws DemoError {
    this.out = out;
    this.err = err;
    List<String> files = new ArrayList<>();
    String version = null;
    String detector = null;
    String landmarks = null;
    for (int i = 0; i < args.length; ++i) {
      String arg = args[i];
      if (!arg.startsWith("--")) {
        files.add(arg);
        continue;
      }
      if (i + 1 == args.length) throw new DemoError(2, USAGE);
      String value = args[++i];
      switch (arg) {
        case "--config-version" -> version = value;
        case "--detector" -> detector = value;
        case "--landmarks" -> landmarks = value;
        case "--metrics" -> metrics = new ArrayList<>(Arrays.asList(value.split(",", -1)));
        default -> throw new DemoError(2, USAGE);
      }
    }
    if (files.size() != 3) throw new DemoError(2, USAGE);
    params = new TavlixFaceParams(files.get(0));
    if (version != null) params.config_version = version;
    if (detector != null) params.name_tracker_config = detector;
    if (landmarks != null) params.name_landmark_config = landmarks;
    input = new File(files.get(1));
    output = new File(files.get(2));
  }

  void run() throws DemoError {
    if (input.isDirectory()) {
      throw new DemoError(1, "Cannot read " + input + ": a directory, not a picture or a video");
    }
    if (!input.isFile() || !input.canRead()) {
      throw new DemoError(1, "Cannot read " + input + ": no such readable file");
    }
    BufferedImage picture = readPicture();
    // Probe a video before the engine starts, so that an unreadable one fails early.
    Video video = picture == null ? Video.probe(input) : null;

    engine.nativeInstantiate();
    try {
      if (!engine.nativeInitialize(params)) {
        throw new DemoError(
            1,
            "The engine cannot initialise from " + params.mDataDirStr + " (version "
                + params.config_version + ", detector " + params.name_tracker_config
                + ", landmarks " + params.name_landmark_config + ")");
      }
      activateMetrics();
      printHeader();
      if (picture != null) {
        runPicture(picture);
      } else {
        runVideo(video);
      }
    } finally {
      engine.nativeCleanup();
    }
  }

  // ---- Input -------------------------------------------------------------------------------

  private BufferedImage readPicture() throws DemoError {
    try {
      return ImageIO.read(input);
    } catch (IOException | RuntimeException e) {
      // A file that starts like a picture but is damaged (some decoders throw unchecked
      // exceptions on such input): let the video probe judge it.
      return null;
    }
  }

  /** A video as ffmpeg decodes it: size (cropped to even numbers for NV21) and frame times. */
  record Video(File file, int width, int height, double[] times) {
    static Video probe(File file) throws DemoError {
      // One line per entry, such as streams.stream.0.width=640; a rotation lies among the
      // stream's side data, and ffmpeg turns the frames by it while decoding.
      Map<String, String> stream = new HashMap<>();
      for (String line :
          command(
              file,
              "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
              "stream=width,height:stream_side_data=rotation", "-of", "flat", url(file))) {
        int equals = line.indexOf('=');
        if (equals < 0) continue;
        String key = line.substring(line.lastIndexOf('.', equals) + 1, equals);
        stream.putIfAbsent(key, line.substring(equals + 1).replace("\"", "").trim());
      }
      int width;
      int height;
      int rotation;
      try {
        width = Integer.parseInt(stream.get("width"));
        height = Integer.parseInt(stream.get("height"));
        rotation = Integer.parseInt(stream.getOrDefault("rotation", "0"));
      } catch (RuntimeException e) {
        throw new DemoError(1, "Cannot read " + file + ": neither a picture nor a video");
      }
      if (Math.abs(rotation) % 180 == 90) {
        int turned = width;
        width = height;
        height = turned;
      }
      // NV21 holds whole 2 x 2 blocks: an odd last column or row is cropped.
      width &= ~1;
      height &= ~1;
      if (width <= 0 || height <= 0) {
        throw new DemoError(1, "Cannot read " + file + ": neither a picture nor a video");
      }
      List<String> lines =
          command(
              file,
              "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
              "frame=best_effort_timestamp_time", "-of", "csv=p=0", url(file));
      double[] times = frameTimes(lines);
      if (times.length == 0) {
        throw new DemoError(1, "Cannot read " + file + ": neither a picture nor a video");
      }
      return new Video(file, width, height, times);
    }

    /**
     * Presentation times in seconds, from the first frame on. A frame without a time gets the
     * previous one plus the last step (1/30 s when there is none), and a time that does not grow
     * by at least a millisecond is moved up to that, since the engine refuses such frames.
     */
    static double[] frameTimes(List<String> lines) {
      double[] times = new double[lines.size()];
      double step = 1.0 / 30;
      for (int i = 0; i < times.length; ++i) {
        double t;
        try {
          t = Double.parseDouble(lines.get(i).replace(",", "").trim());
        } catch (NumberFormatException e) {
          t = i == 0 ? 0 : times[i - 1] + step;
        }
        if (i > 0) {
          t = Math.max(t, times[i - 1] + 0.001);
          step = t - times[i - 1];
        }
        times[i] = t;
      }
      double first = times.length == 0 ? 0 : times[0];
      for (int i = 0; i < times.length; ++i) times[i] -= first;
      return times;
    }

    /** The ffmpeg process that writes the frames to its standard output as raw NV21. */
    Process decode() throws DemoError {
      List<String> argv =
          List.of(
              "ffmpeg", "-v", "error", "-nostdin", "-i", url(file), "-map", "0:v:0",
              "-fps_mode", "passthrough", "-vf", "crop=" + width + ":" + height + ":0:0",
              "-pix_fmt", "nv21", "-f", "rawvideo", "pipe:1");
      try {
        return new ProcessBuilder(argv).redirectError(ProcessBuilder.Redirect.DISCARD).start();
      } catch (IOException e) {
        throw new DemoError(1, "Cannot decode " + file + ": ffmpeg cannot be started");
      }
    }
  }

  /**
   * The input as ffmpeg's plain-file address, so that no part of its name is read as an option,
   * a protocol such as http: or concat:, or anything but a file.
   */
  static String url(File file) {
    return "file:" + file.getAbsolutePath();
  }

  /** Runs a program (no shell) and returns its standard output's lines; its errors are dropped. */
  static List<String> command(File file, String... argv) throws DemoError {
    try {
      Process process =
          new ProcessBuilder(argv).redirectError(ProcessBuilder.Redirect.DISCARD).start();
      process.getOutputStream().close();
      List<String> lines = new ArrayList<>();
      try (BufferedReader reader =
          new BufferedReader(
              new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
        for (String line = reader.readLine(); line != null; line = reader.readLine()) {
          if (!line.isBlank()) lines.add(line);
        }
      }
      if (process.waitFor() != 0) {
        throw new DemoError(1, "Cannot read " + file + ": neither a picture nor a video");
      }
      return lines;
    } catch (IOException e) {
      throw new DemoError(
          1, "Cannot read " + file + ": not a picture, and " + argv[0] + " cannot be started");
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new DemoError(1, "Interrupted while reading " + file);
    }
  }

  // ---- The engine --------------------------------------------------------------------------

  /** Activates every metric asked for; those that the configurations lack are left out. */
  private void activateMetrics() {
    List<String> active = new ArrayList<>();
    for (String metric : metrics) {
      if (engine.nativeActivate(metric)) {
        active.add(metric);
      } else {
        err.println("Metric \"" + metric + "\" is not produced by the configurations; left out");
      }
    }
    metrics = active;
  }

  private void runPicture(BufferedImage picture) throws DemoError {
    int width = picture.getWidth();
    int height = picture.getHeight();
    byte[] rgb = new byte[width * height * 3];
    int[] row = new int[width];
    for (int y = 0; y < height; ++y) {
      picture.getRGB(0, y, width, 1, row, 0, width);
      for (int x = 0; x < width; ++x) {
        int i = (y * width + x) * 3;
        rgb[i] = (byte) (row[x] >> 16);
        rgb[i + 1] = (byte) (row[x] >> 8);
        rgb[i + 2] = (byte) row[x];
      }
    }
    engine.nativeProcessImage(rgb, width, height, 0);
    FrameResult result = collect(0);
    print(result);
    draw(picture, result);
  }

  private void runVideo(Video video) throws DemoError {
    int width = video.width();
    int height = video.height();
    int frameBytes = width * height * 3 / 2;
    ByteBuffer buffer = ByteBuffer.allocateDirect(frameBytes);
    // The bridge reports a registered buffer with false.
    if (engine.nativeResetFrameBuffer(buffer, width, height)) {
      throw new DemoError(1, "The engine refused the frame buffer");
    }
    byte[] frame = new byte[frameBytes];
    byte[] best = null;
    FrameResult bestResult = null;
    Process decoder = video.decode();
    int frames = 0;
    try (DataInputStream in = new DataInputStream(decoder.getInputStream())) {
      decoder.getOutputStream().close();
      double[] times = video.times();
      double step = times.length > 1 ? times[times.length - 1] - times[times.length - 2] : 1.0 / 30;
      while (readFrame(in, frame)) {
        double time =
            frames < times.length
                ? times[frames]
                : times[times.length - 1] + step * (frames - times.length + 1);
        buffer.clear();
        buffer.put(frame);
        engine.nativePushFrame(0, (float) time);
        FrameResult result = collect(time);
        print(result);
        if (bestResult == null || result.points().size() >= bestResult.points().size()) {
          best = frame.clone();
          bestResult = result;
        }
        ++frames;
      }
    } catch (IOException e) {
      throw new DemoError(1, "Cannot decode " + video.file() + ": " + e.getMessage());
    } finally {
      decoder.destroy();
    }
    try {
      decoder.waitFor(10, TimeUnit.SECONDS);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    if (frames == 0) {
      throw new DemoError(1, "Cannot decode " + video.file() + ": no frame came out");
    }
    draw(nv21ToImage(best, width, height), bestResult);
  }

  /** Reads one whole frame; false at the end of the stream (a partial last frame is dropped). */
  static boolean readFrame(DataInputStream in, byte[] frame) throws IOException {
    try {
      in.readFully(frame);
      return true;
    } catch (EOFException e) {
      return false;
    }
  }

  @SuppressWarnings("unchecked")
  private FrameResult collect(double time) {
    HashMap<Integer, float[]> points = new HashMap<>();
    engine.nativeGetPoints(points);
    Map<String, Map<Integer, Float>> values = new HashMap<>();
    for (String metric : metrics) {
      HashMap<Integer, Float> map = new HashMap<>();
      engine.nativeGetData(metric, map);
      values.put(metric, map);
    }
    return new FrameResult(time, new TreeMap<>(points), values);
  }

  // ---- Output ------------------------------------------------------------------------------

  private void printHeader() {
    StringBuilder line = new StringBuilder("time,face");
    for (String metric : metrics) line.append(',').append(metric);
    for (int i = 0; i < POINTS; ++i) line.append(",x").append(i).append(",y").append(i);
    out.println(line);
  }

  private void print(FrameResult result) {
    for (Map.Entry<Integer, float[]> face : result.points().entrySet()) {
      StringBuilder line = new StringBuilder();
      line.append(String.format(Locale.ROOT, "%.3f", result.time()));
      line.append(',').append(face.getKey());
      for (String metric : metrics) {
        line.append(',');
        Float value = result.metrics().get(metric).get(face.getKey());
        if (value != null) line.append(String.format(Locale.ROOT, "%.2f", value));
      }
      for (float v : face.getValue()) {
        line.append(',').append(String.format(Locale.ROOT, "%.2f", v));
      }
      out.println(line);
    }
  }

  /** BT.601 video range, as the engine converts the frames. */
  static BufferedImage nv21ToImage(byte[] nv21, int width, int height) {
    BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int luma = nv21[y * width + x] & 0xff;
        int chroma = width * height + (y / 2) * width + (x & ~1);
        int v = (nv21[chroma] & 0xff) - 128;
        int u = (nv21[chroma + 1] & 0xff) - 128;
        double c = 1.164 * (luma - 16);
        int r = clamp(c + 1.596 * v);
        int g = clamp(c - 0.813 * v - 0.391 * u);
        int b = clamp(c + 2.018 * u);
        image.setRGB(x, y, (r << 16) | (g << 8) | b);
      }
    }
    return image;
  }

  static int clamp(double value) {
    return (int) Math.max(0, Math.min(255, Math.round(value)));
  }

  /** The landmark colour of the picture written. */
  static final Color POINT_COLOUR = new Color(0, 255, 0);

  static final Color TEXT_COLOUR = new Color(255, 255, 0);

  /**
   * Where a face's label of `lines` lines goes, as the baseline of its first line, `gap` pixels
   * clear of the box of its landmarks: below the face where the whole block fits, else above it,
   * else to its right, else to its left, and where none fits, from the top left of the picture;
   * always inside the picture where the block is not larger. `descent` is how far a line reaches
   * below its baseline.
   */
  static Point labelOrigin(
      int width, int height, float left, float top, float right, float bottom, int blockWidth,
      int lines, int ascent, int descent, int lineHeight, int gap) {
    int block = ascent + lineHeight * (lines - 1) + descent;
    int x = within(Math.round(left), 0, width - blockWidth);
    int below = Math.round(bottom) + gap;
    if (below + block <= height) return new Point(x, below + ascent);
    int above = Math.round(top) - gap - block;
    if (above >= 0) return new Point(x, above + ascent);
    int y = within(Math.round(top), 0, height - block) + ascent;
    int beside = Math.round(right) + gap;
    if (beside + blockWidth <= width) return new Point(beside, y);
    beside = Math.round(left) - gap - blockWidth;
    if (beside >= 0) return new Point(beside, y);
    return new Point(0, ascent);
  }

  /** `value` moved into [low, high], or `low` when the range is empty. */
  static int within(int value, int low, int high) {
    return Math.max(low, Math.min(value, high));
  }

  private void draw(BufferedImage source, FrameResult result) throws DemoError {
    BufferedImage image =
        new BufferedImage(source.getWidth(), source.getHeight(), BufferedImage.TYPE_INT_RGB);
    Graphics2D g = image.createGraphics();
    g.drawImage(source, 0, 0, null);
    g.setRenderingHint(
        RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
    int scale = Math.max(1, Math.min(image.getWidth(), image.getHeight()) / 240);
    g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 10 * scale));
    FontMetrics font = g.getFontMetrics();
    for (Map.Entry<Integer, float[]> face : result.points().entrySet()) {
      float[] p = face.getValue();
      float left = Float.MAX_VALUE;
      float top = Float.MAX_VALUE;
      float right = -Float.MAX_VALUE;
      float bottom = -Float.MAX_VALUE;
      g.setColor(POINT_COLOUR);
      for (int i = 0; i + 1 < p.length; i += 2) {
        left = Math.min(left, p[i]);
        top = Math.min(top, p[i + 1]);
        right = Math.max(right, p[i]);
        bottom = Math.max(bottom, p[i + 1]);
        float r = 1.5f * scale;
        g.fill(new Ellipse2D.Float(p[i] - r, p[i + 1] - r, 2 * r, 2 * r));
      }
      if (p.length < 2) continue;
      List<String> lines = new ArrayList<>();
      lines.add("face " + face.getKey());
      for (String metric : metrics) {
        Float value = result.metrics().get(metric).get(face.getKey());
        if (value != null) lines.add(String.format(Locale.ROOT, "%s %.1f", metric, value));
      }
      int blockWidth = 0;
      for (String line : lines) blockWidth = Math.max(blockWidth, font.stringWidth(line) + scale);
      Point at =
          labelOrigin(
              image.getWidth(), image.getHeight(), left, top, right, bottom, blockWidth,
              lines.size(), font.getAscent(), font.getDescent() + scale, font.getHeight(),
              2 * scale);
      int y = at.y;
      for (String line : lines) {
        g.setColor(Color.BLACK);
        g.drawString(line, at.x + scale, y + scale);
        g.setColor(TEXT_COLOUR);
        g.drawString(line, at.x, y);
        y += font.getHeight();
      }
    }
    g.dispose();
    try {
      if (!ImageIO.write(image, "png", output)) throw new IOException("no PNG writer");
    } catch (IOException e) {
      throw new DemoError(1, "Cannot write " + output + ": " + e.getMessage());
    }
  }
}
