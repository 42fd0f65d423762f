// Drives the native library through TavlixFaceJNI, one group of checks per run (the first
// argument). Prints "FAILED: ..." for every failed check and exits with 1 when any failed.
//
// The groups other than "calls" need the test copy of the library, whose made-up mappers read the
// frames drawn here: black frames with rectangles of uniform colour, each found by the detector at
// its gray level and followed by the tracker, whose landmark points lie on the rectangle's edges.
// The group "calls" runs against either library.

import com.quellmark.android.tavlix.sdk.detector.TavlixFaceJNI;
import com.quellmark.android.tavlix.sdk.detector.TavlixFaceParams;
import java.io.File;
import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

public class TavlixFaceJNITest extends Checks {
  // ---- The data directory ----------------------------------------------------------------

  static final String VERSION = "v1";

  static final String LANDMARKS =
      "{\"tracker\": {\"type\": \"PatchTracker\", \"params\": {\"th_confidence\": 0.0},"
          + " \"io\": {\"input\": \"gray_frames\", \"input\": \"bounding box\","
          + " \"output\": \"pt_tavlix_tracker\", \"output\": \"bbox\", \"output\": \"confidence\"}}}";
  static final String DETECTOR =
      "{\"detector\": {\"type\": \"LevelDetector\", \"params\": {},"
          + " \"io\": {\"input\": \"gray_frames\", \"output\": \"bounding box\"}}}";
  static final String METRICS =
      "{\"width\": {\"type\": \"BoxWidth\", \"params\": {},"
          + " \"io\": {\"input\": \"bbox\", \"output\": \"face_width\"}},"
          + " \"colour\": {\"type\": \"CentreColour\", \"params\": {},"
          + " \"io\": {\"input\": \"bgr_frames\", \"input\": \"bbox\","
          + " \"output\": \"blue\", \"output\": \"green\", \"output\": \"red\"}}}";

  static Path dataDir;

  static void writeDataDir() throws IOException {
    dataDir = Files.createTempDirectory("tavlix-jni");
    write("tracker/landmarks.json", LANDMARKS);
    write("tracker/facedet.json", DETECTOR);
    write("raw/linear.json", METRICS);
  }

  static void write(String name, String text) throws IOException {
    Path file = dataDir.resolve(VERSION).resolve(name);
    Files.createDirectories(file.getParent());
    Files.write(file, text.getBytes(StandardCharsets.UTF_8));
  }

  static void removeDataDir() throws IOException {
    if (dataDir == null) return;
    try (Stream<Path> paths = Files.walk(dataDir)) {
      paths.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
    }
  }

  static TavlixFaceParams params() {
    TavlixFaceParams params = new TavlixFaceParams(dataDir.toString());
    params.config_version = VERSION;
    params.name_tracker_config = "facedet";
    params.name_landmark_config = "landmarks";
    return params;
  }

  // Parameters objects that end before one field each, in the order the fields are read: the
  // bridge reads them by name, inherited ones included.
  static class ParamsWithoutTrackerConfig {
    public String mDataDirStr;
  }

  static class ParamsWithoutVersion extends ParamsWithoutTrackerConfig {
    public String name_tracker_config = "facedet";
  }

  static class ParamsWithoutLandmarkConfig extends ParamsWithoutVersion {
    public String config_version = VERSION;
  }

  static class ParamsWithoutFaceLimit extends ParamsWithoutLandmarkConfig {
    public String name_landmark_config = "landmarks";
  }

  // ---- Frames --------------------------------------------------------------------------------

  enum Layout {
    GRAY(2),
    RGB(6),
    RGBA(8),
    NV21(3);
    final int halfBytesPerPixel;

    Layout(int halfBytesPerPixel) {
      this.halfBytesPerPixel = halfBytesPerPixel;
    }

    int bytes(int width, int height) {
      return width * height * halfBytesPerPixel / 2;
    }
  }

  // A rectangle of one colour: r, g, b for the RGB layouts, y, u, v for NV21 and `level` for gray.
  // Corners and sizes are even, so that NV21's 2 x 2 chroma blocks never straddle an edge.
  record Patch(int x, int y, int w, int h, int r, int g, int b, int yy, int u, int v, int level) {
    Patch moved(int dx, int dy) {
      return new Patch(x + dx, y + dy, w, h, r, g, b, yy, u, v, level);
    }

    // The colour NV21 decodes to, by the BT.601 video-range equations.
    int[] nv21Rgb() {
      double c = 1.164 * (yy - 16);
      return new int[] {
        clamp(c + 1.596 * (v - 128)),
        clamp(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
        clamp(c + 2.018 * (u - 128))
      };
    }

    static int clamp(double value) {
      return (int) Math.max(0, Math.min(255, Math.round(value)));
    }
  }

  static final int W = 64;
  static final int H = 48;
  // The larger rectangle becomes face 0.
  static final Patch A = new Patch(8, 6, 20, 12, 200, 40, 90, 100, 110, 200, 150);
  static final Patch B = new Patch(40, 30, 10, 8, 30, 180, 250, 150, 180, 90, 70);
  static final Patch C = new Patch(40, 4, 12, 10, 90, 90, 220, 120, 160, 140, 110);

  static byte[] draw(Layout layout, int width, int height, Patch... patches) {
    byte[] bytes = new byte[layout.bytes(width, height)];
    if (layout == Layout.NV21) {
      Arrays.fill(bytes, 0, width * height, (byte) 16);
      Arrays.fill(bytes, width * height, bytes.length, (byte) 128);
    }
    for (Patch p : patches) {
      for (int y = p.y; y < p.y + p.h; ++y) {
        for (int x = p.x; x < p.x + p.w; ++x) {
          int i = y * width + x;
          switch (layout) {
            case GRAY -> bytes[i] = (byte) p.level;
            case RGB -> {
              bytes[3 * i] = (byte) p.r;
              bytes[3 * i + 1] = (byte) p.g;
              bytes[3 * i + 2] = (byte) p.b;
            }
            case RGBA -> {
              bytes[4 * i] = (byte) p.r;
              bytes[4 * i + 1] = (byte) p.g;
              bytes[4 * i + 2] = (byte) p.b;
              bytes[4 * i + 3] = (byte) 77;
            }
            case NV21 -> {
              bytes[i] = (byte) p.yy;
              int chroma = width * height + (y / 2) * width + (x / 2) * 2;
              bytes[chroma] = (byte) p.v;
              bytes[chroma + 1] = (byte) p.u;
            }
          }
        }
      }
    }
    return bytes;
  }

  // [x0, y0, x1, y1] of a patch of a width x height frame after the bridge's turn.
  static float[] turned(Patch p, int width, int height, double degrees) {
    int x;
    int y;
    int w = p.w;
    int h = p.h;
    if (degrees == 0) {
      x = p.x;
      y = p.y;
    } else if (degrees == 90) { // clockwise: (x, y) -> (height - 1 - y, x)
      x = height - p.y - p.h;
      y = p.x;
      w = p.h;
      h = p.w;
    } else if (degrees == -90) { // counter-clockwise: (x, y) -> (y, width - 1 - x)
      x = p.y;
      y = width - p.x - p.w;
      w = p.h;
      h = p.w;
    } else { // half turn
      x = width - p.x - p.w;
      y = height - p.y - p.h;
    }
    return new float[] {x, y, x + w, y + h};
  }

  // The extent of a landmark row, [min x, min y, max x, max y].
  static float[] extent(float[] points) {
    float[] box = {Float.MAX_VALUE, Float.MAX_VALUE, -Float.MAX_VALUE, -Float.MAX_VALUE};
    for (int i = 0; i + 1 < points.length; i += 2) {
      box[0] = Math.min(box[0], points[i]);
      box[1] = Math.min(box[1], points[i + 1]);
      box[2] = Math.max(box[2], points[i]);
      box[3] = Math.max(box[3], points[i + 1]);
    }
    return box;
  }

  static Map<Integer, float[]> boxes(TavlixFaceJNI jni) {
    HashMap<Integer, float[]> points = new HashMap<>();
    int count = jni.nativeGetPoints(points);
    check(count == points.size(), "nativeGetPoints counts what it puts");
    Map<Integer, float[]> boxes = new HashMap<>();
    for (Map.Entry<Integer, float[]> e : points.entrySet()) {
      check(e.getValue().length == 68, "34 points per face");
      boxes.put(e.getKey(), extent(e.getValue()));
    }
    return boxes;
  }

  static String show(Map<Integer, float[]> boxes) {
    StringBuilder text = new StringBuilder("{");
    boxes.forEach((id, box) -> text.append(id).append('=').append(Arrays.toString(box)).append(' '));
    return text.append('}').toString();
  }

  // Checks that the tracked faces are exactly `expected`, by face id.
  static void checkBoxes(TavlixFaceJNI jni, Map<Integer, float[]> expected, String what) {
    Map<Integer, float[]> actual = boxes(jni);
    boolean same = actual.keySet().equals(expected.keySet());
    for (Integer id : expected.keySet()) {
      same &= actual.containsKey(id) && Arrays.equals(actual.get(id), expected.get(id));
    }
    check(same, what + ": faces " + show(actual) + ", expected " + show(expected));
  }

  static Map<Integer, Float> data(TavlixFaceJNI jni, String metric) {
    HashMap<Integer, Float> values = new HashMap<>();
    int count = jni.nativeGetData(metric, values);
    check(count == values.size(), "nativeGetData counts what it puts");
    return values;
  }

  static float time = 1.0f;

  // The next frame time of a stream: an eighth of a second later, exact in milliseconds.
  static float next() {
    time += 0.125f;
    return time;
  }

  static boolean push(TavlixFaceJNI jni, Layout layout, double degrees, Patch... patches) {
    return jni.nativePushFrame(draw(layout, W, H, patches), W, H, degrees, next());
  }

  // The engine finds and reports the two faces of a fresh frame.
  static boolean works(TavlixFaceJNI jni) {
    jni.nativeReset();
    if (!push(jni, Layout.RGB, 0, A, B)) return false;
    Map<Integer, float[]> found = boxes(jni);
    return found.size() == 2
        && Arrays.equals(found.get(0), turned(A, W, H, 0))
        && Arrays.equals(found.get(1), turned(B, W, H, 0));
  }

  static TavlixFaceJNI ready() {
    TavlixFaceJNI jni = new TavlixFaceJNI();
    check(jni.nativeInstantiate() != 0, "nativeInstantiate gives a handle");
    check(jni.nativeInitialize(params()), "nativeInitialize on the test data directory");
    return jni;
  }

  // ---- Groups ------------------------------------------------------------------------------

  // Every call before an engine exists, with nulls, after a failed initialisation and after the
  // cleanup: each gives its failure value, and none throws.
  static void calls() {
    TavlixFaceJNI jni = new TavlixFaceJNI();
    byte[] frame = draw(Layout.RGB, W, H, A, B);
    HashMap<Integer, Float> values = new HashMap<>();
    HashMap<Integer, float[]> points = new HashMap<>();
    for (String stage : new String[] {"before nativeInstantiate", "after nativeCleanup"}) {
      check(!jni.nativeInitialize(params()), stage + ": nativeInitialize");
      check(!jni.nativePushFrame(frame, W, H, 0, next()), stage + ": nativePushFrame(byte[])");
      check(!jni.nativePushFrame(0, next()), stage + ": nativePushFrame(buffer)");
      check(!jni.nativeProcessImage(frame, W, H, 0), stage + ": nativeProcessImage");
      check(!jni.nativeActivate("face_width"), stage + ": nativeActivate");
      check(!jni.nativeDeactivate("face_width"), stage + ": nativeDeactivate");
      jni.nativeReset();
      check(jni.nativeGetData("face_width", values) == 0, stage + ": nativeGetData");
      check(jni.nativeGetPoints(points) == 0, stage + ": nativeGetPoints");
      jni.nativeCleanup();
      check(jni.nativeInstantiate() != 0, stage + ": nativeInstantiate");
      jni.nativeCleanup();
    }

    check(jni.nativeInstantiate() != 0, "nativeInstantiate");
    TavlixFaceParams missing = params();
    missing.mDataDirStr = dataDir.resolve("absent").toString();
    check(!jni.nativeInitialize(missing), "nativeInitialize without the version folder");
    check(!jni.nativePushFrame(frame, W, H, 0, next()), "a frame after a failed initialisation");
    check(!jni.nativeProcessImage(frame, W, H, 0), "an image after a failed initialisation");
    check(!jni.nativeActivate("pt_tavlix_tracker"), "nativeActivate after a failed initialisation");
    check(jni.nativeGetPoints(points) == 0, "nativeGetPoints after a failed initialisation");

    // Each logs the message of its missing field (see CMakeLists.txt).
    ParamsWithoutTrackerConfig[] partials = {
      new ParamsWithoutTrackerConfig(),
      new ParamsWithoutVersion(),
      new ParamsWithoutLandmarkConfig(),
      new ParamsWithoutFaceLimit()
    };
    for (ParamsWithoutTrackerConfig partial : partials) {
      partial.mDataDirStr = dataDir.toString();
      check(!jni.nativeInitialize(partial), partial.getClass().getSimpleName());
    }
    check(!jni.nativeInitialize("not parameters"), "an object without the fields");
    TavlixFaceParams nullField = params();
    nullField.mDataDirStr = null;
    check(!jni.nativeInitialize(nullField), "parameters with a null data directory");
    check(!jni.nativeInitialize(null), "null parameters");

    check(!jni.nativePushFrame(null, W, H, 0, next()), "a null frame");
    check(!jni.nativeProcessImage(null, W, H, 0), "a null image");
    check(!jni.nativeActivate(null), "nativeActivate(null)");
    check(!jni.nativeDeactivate(null), "nativeDeactivate(null)");
    check(jni.nativeGetData(null, values) == 0, "nativeGetData(null, map)");
    check(jni.nativeGetData("face_width", null) == 0, "nativeGetData(metric, null)");
    check(jni.nativeGetPoints(null) == 0, "nativeGetPoints(null)");
    // True reports the failure.
    check(jni.nativeResetFrameBuffer(null, W, H), "nativeResetFrameBuffer(null)");
    check(jni.nativeResetFrameBuffer(ByteBuffer.allocate(W * H), W, H), "a heap buffer");
    check(!jni.nativeResetFrameBuffer(ByteBuffer.allocateDirect(W * H), W, H), "a direct buffer");
    check(values.isEmpty() && points.isEmpty(), "failed calls put nothing into the maps");
    jni.nativeCleanup();
    jni.nativeCleanup();
  }

  // After each failure the engine still works once given what it needs.
  static void recovery() {
    TavlixFaceJNI jni = new TavlixFaceJNI();
    check(!jni.nativeInitialize(params()), "nativeInitialize before nativeInstantiate");
    jni = ready();
    check(!jni.nativePushFrame(0, next()), "nativePushFrame(buffer) before a buffer is registered");
    check(works(jni), "works after nativeInitialize");

    // A failed initialisation forgets the faces of the run before it and activates nothing.
    check(jni.nativeActivate("face_width") && works(jni), "faces before a failed initialisation");
    TavlixFaceParams wrongVersion = params();
    wrongVersion.config_version = "absent";
    check(!jni.nativeInitialize(wrongVersion), "nativeInitialize with a missing version folder");
    check(jni.nativeGetPoints(new HashMap<>()) == 0, "no points after a failed initialisation");
    check(jni.nativeGetData("face_width", new HashMap<>()) == 0,
        "no data after a failed initialisation");
    check(!jni.nativeActivate("face_width"), "no activation after a failed initialisation");
    check(!push(jni, Layout.RGB, 0, A, B), "frames refused after a failed initialisation");
    check(jni.nativeInitialize(params()), "nativeInitialize after a failed one");
    check(works(jni), "works after a failed initialisation and a good one");

    ParamsWithoutFaceLimit partial = new ParamsWithoutFaceLimit();
    partial.mDataDirStr = dataDir.toString();
    check(!jni.nativeInitialize(partial), "parameters without maxNumFaces");
    check(!jni.nativeInitialize(null), "null parameters");
    check(works(jni), "parameters that cannot be read leave the engine as it was");

    check(!jni.nativePushFrame(null, W, H, 0, next()), "a null frame");
    check(!jni.nativeActivate(null) && jni.nativeGetData(null, new HashMap<>()) == 0, "nulls");
    check(works(jni), "works after nulls");

    jni.nativeCleanup();
    check(!push(jni, Layout.RGB, 0, A, B), "frames refused after nativeCleanup");
    jni = ready();
    check(works(jni), "works after nativeCleanup and a new engine");
    jni.nativeCleanup();
  }

  // Every layout and every turn, through a byte array and through the registered direct buffer.
  static void frames() {
    TavlixFaceJNI jni = ready();
    check(jni.nativeActivate("face_width"), "activate face_width");
    double[] turns = {0, 90, -90, 180, 45};
    Layout[] layouts = {Layout.GRAY, Layout.RGB, Layout.RGBA, Layout.NV21};
    for (Layout layout : layouts) {
      if (layout == Layout.RGB) {
        for (String colour : new String[] {"red", "green", "blue"}) {
          check(jni.nativeActivate(colour), "activate " + colour);
        }
        check(!push(jni, Layout.GRAY, 0, A, B), "a gray frame when the colours are needed");
      }
      ByteBuffer buffer = ByteBuffer.allocateDirect(layout.bytes(W, H));
      check(!jni.nativeResetFrameBuffer(buffer, W, H), layout + ": register the buffer");
      for (double degrees : turns) {
        for (boolean direct : new boolean[] {false, true}) {
          String what = layout + " turned " + degrees + (direct ? " from the buffer" : "");
          byte[] frame = draw(layout, W, H, A, B);
          byte[] before = frame.clone();
          jni.nativeReset();
          boolean tracked;
          if (direct) {
            buffer.clear();
            buffer.put(frame);
            tracked = jni.nativePushFrame(degrees, next());
          } else {
            tracked = jni.nativePushFrame(frame, W, H, degrees, next());
            check(Arrays.equals(frame, before), what + ": the array is unchanged");
          }
          check(tracked, what + ": faces tracked");
          checkBoxes(jni, Map.of(0, turned(A, W, H, degrees), 1, turned(B, W, H, degrees)), what);
          boolean quarter = degrees == 90 || degrees == -90;
          check(
              data(jni, "face_width")
                  .equals(Map.of(0, (float) (quarter ? A.h : A.w), 1, (float) (quarter ? B.h : B.w))),
              what + ": widths by face id");
          if (layout != Layout.GRAY) checkColours(jni, layout, what);
        }
      }
    }

    // A still image forgets the faces of the stream, and ids start at 0.
    jni.nativeReset();
    check(push(jni, Layout.RGB, 0, A, B), "a stream frame");
    for (double degrees : turns) {
      check(jni.nativeProcessImage(draw(Layout.RGB, W, H, B), W, H, degrees), "a still image");
      checkBoxes(jni, Map.of(0, turned(B, W, H, degrees)), "still image turned " + degrees);
    }
    check(jni.nativeProcessImage(draw(Layout.NV21, W, H, A, C), W, H, 90), "an NV21 still image");
    checkBoxes(jni, Map.of(0, turned(A, W, H, 90), 1, turned(C, W, H, 90)), "NV21 still image");
    check(!jni.nativeProcessImage(draw(Layout.RGB, W, H), W, H, 0), "an image without faces");
    check(boxes(jni).isEmpty(), "no face in an empty image");
    jni.nativeCleanup();
  }

  static void checkColours(TavlixFaceJNI jni, Layout layout, String what) {
    Map<Integer, Float> red = data(jni, "red");
    Map<Integer, Float> green = data(jni, "green");
    Map<Integer, Float> blue = data(jni, "blue");
    Patch[] faces = {A, B};
    for (int id = 0; id < 2; ++id) {
      Patch p = faces[id];
      int[] rgb = layout == Layout.NV21 ? p.nv21Rgb() : new int[] {p.r, p.g, p.b};
      // NV21 decodes in fixed point; the equations above are exact to within 2.
      float slack = layout == Layout.NV21 ? 2.0f : 0.0f;
      boolean ok =
          red.containsKey(id)
              && green.containsKey(id)
              && blue.containsKey(id)
              && Math.abs(red.get(id) - rgb[0]) <= slack
              && Math.abs(green.get(id) - rgb[1]) <= slack
              && Math.abs(blue.get(id) - rgb[2]) <= slack;
      check(
          ok,
          what + ": colour of face " + id + " is " + red.get(id) + ", " + green.get(id) + ", "
              + blue.get(id) + ", expected " + Arrays.toString(rgb));
    }
  }

  // Activation, results by face id along a stream, reset and cleanup.
  static void results() {
    TavlixFaceJNI jni = ready();
    check(push(jni, Layout.RGB, 0, A, B), "first frame");
    check(data(jni, "face_width").isEmpty(), "an inactive metric gives nothing");
    HashMap<Integer, Float> kept = new HashMap<>(Map.of(99, 1.0f));
    check(jni.nativeGetData("no_such_metric", kept) == 0, "an unknown metric gives 0");
    check(kept.equals(Map.of(99, 1.0f)), "an unknown metric leaves the map as it was");

    check(!jni.nativeActivate("no_such_metric"), "activating a metric nobody produces");
    check(jni.nativeActivate("face_width"), "activating face_width");
    check(boxes(jni).isEmpty(), "activation drops the faces");
    // Both faces move by a few pixels per frame and keep their ids.
    for (int step = 0; step < 6; ++step) {
      Patch a = A.moved(2 * step, 2 * step);
      Patch b = B.moved(-2 * step, 0);
      check(push(jni, Layout.RGB, 0, a, b), "stream frame " + step);
      checkBoxes(jni, Map.of(0, turned(a, W, H, 0), 1, turned(b, W, H, 0)), "step " + step);
      check(data(jni, "face_width").equals(Map.of(0, 20.0f, 1, 10.0f)), "widths at " + step);
    }
    // Face 1 leaves; after the detection period a new face elsewhere gets the next id.
    check(push(jni, Layout.RGB, 0, A), "face 1 gone");
    checkBoxes(jni, Map.of(0, turned(A, W, H, 0)), "face 1 lost");
    time += 3.0f;
    check(push(jni, Layout.RGB, 0, A, C), "a new face");
    checkBoxes(jni, Map.of(0, turned(A, W, H, 0), 2, turned(C, W, H, 0)), "the new face is 2");
    check(data(jni, "face_width").equals(Map.of(0, 20.0f, 2, 12.0f)), "widths by face id");

    jni.nativeReset();
    check(boxes(jni).isEmpty() && data(jni, "face_width").isEmpty(), "nothing after nativeReset");
    check(push(jni, Layout.RGB, 0, C, A), "a frame after nativeReset");
    checkBoxes(jni, Map.of(0, turned(A, W, H, 0), 1, turned(C, W, H, 0)), "ids from 0 again");

    check(jni.nativeDeactivate("face_width"), "deactivating face_width");
    check(push(jni, Layout.RGB, 0, A, C), "a frame after deactivation");
    check(data(jni, "face_width").isEmpty(), "a deactivated metric gives nothing");
    check(jni.nativeDeactivate("face_width"), "deactivating an inactive metric");

    // Eight faces in one frame: each entry's local references (about six) are released as it is
    // put, or the JNI checks would report more than the native call's capacity.
    check(jni.nativeActivate("face_width"), "activating face_width again");
    List<Patch> crowd = new ArrayList<>();
    List<Float> widths = new ArrayList<>();
    for (int i = 0; i < 8; ++i) {
      int width = 10 - 2 * (i / 4);
      int level = 30 * i + 30;
      crowd.add(new Patch(2 + 16 * (i % 4), 4 + 24 * (i / 4), width, 8, 0, 0, 0, 0, 0, 0, level));
      widths.add((float) width);
    }
    check(push(jni, Layout.GRAY, 0, crowd.toArray(new Patch[0])), "a frame of eight faces");
    check(boxes(jni).size() == 8, "eight faces' points");
    List<Float> reported = new ArrayList<>(data(jni, "face_width").values());
    reported.sort(null);
    widths.sort(null);
    check(reported.equals(widths), "eight faces' widths: " + reported);

    jni.nativeCleanup();
    check(boxes(jni).isEmpty(), "no faces after nativeCleanup");
    check(!push(jni, Layout.RGB, 0, A, C), "no frames after nativeCleanup");
  }

  static int threads() {
    String[] tasks = new File("/proc/self/task").list();
    return tasks == null ? 0 : tasks.length;
  }

  static WeakReference<ByteBuffer> registerBuffer(TavlixFaceJNI jni) {
    ByteBuffer buffer = ByteBuffer.allocateDirect(Layout.RGB.bytes(W, H));
    buffer.put(draw(Layout.RGB, W, H, A, B));
    check(!jni.nativeResetFrameBuffer(buffer, W, H), "register a direct buffer");
    return new WeakReference<>(buffer);
  }

  static boolean collected(WeakReference<?> ref) throws InterruptedException {
    for (int i = 0; i < 10 && ref.get() != null; ++i) {
      System.gc();
      Thread.sleep(20);
    }
    return ref.get() == null;
  }

  // Frames the bridge must refuse, the registered buffer's lifetime, and engines replaced.
  static void refusals() throws InterruptedException {
    TavlixFaceJNI jni = ready();
    // Width, height, bytes.
    long big = 4096L * 4096L;
    long[][] refused = {
      {0, H, 3L * W * H},
      {W, -H, 3L * W * H},
      {-W, -H, 3L * W * H},
      {W, H, 2L * W * H},
      {W, H, 5L * W * H},
      {W - 2, H, 1}, // fewer bytes than a pixel
      {65536, 65536, 16}, // the pixel count overflows an int to 0
      {46341, 46341, 64}, // ... and to a negative number
      {W - 1, H, 3L * (W - 1) * H / 2}, // NV21 with an odd width
      {W, H - 1, 3L * W * (H - 1) / 2}, // ... and an odd height
      // One byte short of the layout; the ratio in float still reads exactly 1.5, 3 or 4.
      {4096, 4096, big * 3 / 2 - 1},
      {4096, 4096, big * 3 - 1},
      {4096, 4096, big * 4 - 1},
    };
    for (long[] c : refused) {
      String what = c[0] + " x " + c[1] + " with " + c[2] + " bytes";
      byte[] frame = new byte[(int) c[2]];
      check(!jni.nativePushFrame(frame, (int) c[0], (int) c[1], 0, next()), what + " refused");
      check(!jni.nativeProcessImage(frame, (int) c[0], (int) c[1], 0), what + " refused as image");
      ByteBuffer buffer = ByteBuffer.allocateDirect((int) c[2]);
      check(!jni.nativeResetFrameBuffer(buffer, (int) c[0], (int) c[1]), what + " registered");
      check(!jni.nativePushFrame(0, next()), what + " refused from the buffer");
    }
    check(works(jni), "works after the refused frames");

    // The registered buffer stays while registered, and goes once another replaces it.
    WeakReference<ByteBuffer> first = registerBuffer(jni);
    check(!collected(first), "the registered buffer is not collected");
    jni.nativeReset();
    check(jni.nativePushFrame(0, next()), "a frame from a buffer Java no longer holds");
    checkBoxes(jni, Map.of(0, turned(A, W, H, 0), 1, turned(B, W, H, 0)), "the buffer's frame");
    WeakReference<ByteBuffer> second = registerBuffer(jni);
    check(collected(first), "a buffer replaced by another can be collected");
    check(jni.nativeResetFrameBuffer(ByteBuffer.allocate(16), W, H), "a heap buffer");
    check(collected(second), "a buffer replaced by a heap buffer can be collected");
    check(!jni.nativePushFrame(0, next()), "no frame once a heap buffer was given");

    // A new engine replaces the previous one, threads and all.
    int base = threads();
    jni.nativeCleanup();
    int pool = base - threads();
    check(pool >= 1, "the engine's pool threads end with nativeCleanup (" + pool + ")");
    jni = ready();
    int oneEngine = threads();
    for (int i = 0; i < 4; ++i) jni = ready();
    int grown = threads() - oneEngine;
    check(grown < 2 * pool, "engines replaced by nativeInstantiate leave threads: " + grown);
    check(works(jni), "the newest engine works");
    jni.nativeCleanup();
  }

  // Calls in a seeded random order, with good and bad arguments alike: none may throw, crash or
  // hang the JVM, and the engine works afterwards.
  static void sequences() {
    java.util.Random random = new java.util.Random(32);
    TavlixFaceJNI jni = new TavlixFaceJNI();
    TavlixFaceParams wrongVersion = params();
    wrongVersion.config_version = "absent";
    Object[] parameters = {
      params(), params(), params(), wrongVersion, new ParamsWithoutFaceLimit(), null, "text"
    };
    String[] names = {"face_width", "red", "pt_tavlix_tracker", "no_such_metric", null};
    double[] turns = {0, 90, -90, 180, 45};
    int[][] sizes = {{W, H}, {W, H}, {W, H}, {W - 1, H}, {0, H}, {W, -H}, {2, 2}};
    Layout[] layouts = Layout.values();
    int tracked = 0;
    for (int i = 0; i < 4000; ++i) {
      int[] size = sizes[random.nextInt(sizes.length)];
      Layout layout = layouts[random.nextInt(layouts.length)];
      double degrees = turns[random.nextInt(turns.length)];
      // Mostly increasing times, sometimes one repeated.
      float seconds = random.nextInt(8) == 0 ? time : next();
      byte[] frame =
          size[0] > 0 && size[1] > 0
              ? draw(layout, W, H, A, B)
              : new byte[random.nextInt(64)];
      // Engines made and destroyed now and then; frames and read-outs most of the time.
      int[] weights = {1, 1, 5, 4, 12, 6, 3, 2, 2, 1, 4, 3};
      int pick = random.nextInt(Arrays.stream(weights).sum());
      int call = 0;
      while (pick >= weights[call]) pick -= weights[call++];
      switch (call) {
        case 0 -> jni.nativeInstantiate();
        case 1 -> jni.nativeCleanup();
        case 2 -> jni.nativeInitialize(parameters[random.nextInt(parameters.length)]);
        case 3 -> {
          ByteBuffer buffer =
              switch (random.nextInt(3)) {
                case 0 -> ByteBuffer.allocateDirect(frame.length).put(frame);
                case 1 -> ByteBuffer.allocate(frame.length);
                default -> null;
              };
          jni.nativeResetFrameBuffer(buffer, size[0], size[1]);
        }
        case 4 -> {
          byte[] pushed = random.nextInt(10) == 0 ? null : frame;
          if (jni.nativePushFrame(pushed, size[0], size[1], degrees, seconds)) tracked++;
        }
        case 5 -> {
          if (jni.nativePushFrame(degrees, seconds)) tracked++;
        }
        case 6 -> {
          byte[] image = random.nextInt(10) == 0 ? null : frame;
          if (jni.nativeProcessImage(image, size[0], size[1], degrees)) tracked++;
        }
        case 7 -> jni.nativeActivate(names[random.nextInt(names.length)]);
        case 8 -> jni.nativeDeactivate(names[random.nextInt(names.length)]);
        case 9 -> jni.nativeReset();
        case 10 -> jni.nativeGetData(names[random.nextInt(names.length)],
            random.nextInt(10) == 0 ? null : new HashMap<>());
        default -> jni.nativeGetPoints(random.nextInt(10) == 0 ? null : new HashMap<>());
      }
    }
    // The walk must reach a working engine often enough to mean something.
    check(tracked > 50, "frames with faces among the random calls: " + tracked);
    jni = ready();
    check(works(jni), "works after the random calls");
    jni.nativeCleanup();
  }

  // A copy of the assembled sample data directory, whose smile model is replaced here by a damaged
  // record (args: the copy, the record, a gray PGM portrait): the real library refuses to activate
  // "smile", and still reports the face and the other metrics.
  static void damagedModel(String[] args) throws IOException {
    Path copy = Path.of(args[1]);
    Path model = copy.resolve("production_config").resolve("raw").resolve("smile_svm.bin");
    check(Files.exists(model), "the sample data directory has a smile model");
    Files.copy(Path.of(args[2]), model, java.nio.file.StandardCopyOption.REPLACE_EXISTING);

    // P5, width, height, 255, then the rows.
    byte[] pgm = Files.readAllBytes(Path.of(args[3]));
    String[] header = new String(pgm, 0, 15, StandardCharsets.ISO_8859_1).split("\\s+");
    int width = Integer.parseInt(header[1]);
    int height = Integer.parseInt(header[2]);
    byte[] image = Arrays.copyOfRange(pgm, pgm.length - width * height, pgm.length);

    TavlixFaceJNI jni = new TavlixFaceJNI();
    check(jni.nativeInstantiate() != 0, "nativeInstantiate");
    check(jni.nativeInitialize(new TavlixFaceParams(copy.toString())), "nativeInitialize");
    check(!jni.nativeActivate("smile"), "\"smile\" activated on a damaged model");
    check(jni.nativeActivate("yaw"), "\"yaw\" beside the damaged model");
    check(jni.nativeProcessImage(image, width, height, 0), "the portrait's face is found");
    HashMap<Integer, float[]> points = new HashMap<>();
    HashMap<Integer, Float> values = new HashMap<>();
    check(jni.nativeGetPoints(points) == 1, "faces reported: " + points.size());
    check(jni.nativeGetData("yaw", values) == 1, "yaw reported: " + values.size());
    check(jni.nativeGetData("smile", new HashMap<>()) == 0, "smile reported");
    jni.nativeCleanup();
  }

  public static void main(String[] args) throws Exception {
    try {
      writeDataDir();
      switch (args[0]) {
        case "calls" -> calls();
        case "recovery" -> recovery();
        case "frames" -> frames();
        case "results" -> results();
        case "refusals" -> refusals();
        case "sequences" -> sequences();
        case "damagedModel" -> damagedModel(args);
        default -> check(false, "unknown group " + args[0]);
      }
    } catch (Throwable t) {
      check(false, "threw " + t);
      t.printStackTrace(System.out);
    } finally {
      removeDataDir();
    }
    finish();
  }
}
