/*
 * Holds the GLSL ES sources of the colour and text programs and builds them. compile_stage and
 * shader_compiled compile and check each stage. Build links the stages and records attribute and
 * uniform locations in the order the caller names them. Release deletes the GL objects only while
 * a context is current. The location vectors are indexed by the kColor and kText slot constants,
 * so names passed to Build must follow those slots.
 */
#include "shader_program.h"

#include "gl_check.h"

#include <cstdio>
#include <memory>

const char* const kColorVertexSource =
    "attribute vec2 a_vertex;\n"
    "attribute vec3 a_color;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec4 v_color;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_vertex, 0.0, 1.0);\n"
    "  v_color = vec4(a_color, 1.0);\n"
    "}\n";

const char* const kColorVertexSourceNoMvp =
    "attribute vec2 a_vertex;\n"
    "attribute vec3 a_color;\n"
    "varying vec4 v_color;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_vertex, 0.0, 1.0);\n"
    "  v_color = vec4(a_color, 1.0);\n"
    "}\n";

const char* const kColorFragmentSource =
    "precision mediump float;\n"
    "varying vec4 v_color;\n"
    "void main() {\n"
    "  gl_FragColor = v_color;\n"
    "}\n";

const char* const kTextVertexSource =
    "attribute vec2 a_vertex;\n"
    "attribute vec2 a_uv;\n"
    "attribute vec3 a_rgb;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_modulation;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_vertex, 0.0, 1.0);\n"
    "  v_uv = a_uv;\n"
    "  v_modulation = vec4(a_rgb, 1.0);\n"
    "}\n";

// The atlas glyphs are white, so the product takes the vertex colour and keeps the atlas alpha
// that the blend uses.
const char* const kTextFragmentSource =
    "precision mediump float;\n"
    "uniform sampler2D u_tx;\n"
    "varying vec2 v_uv;\n"
    "varying vec4 v_modulation;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(u_tx, v_uv) * v_modulation;\n"
    "}\n";

namespace {

// Creates and compiles one stage into `shader`; false after writing why.
bool compile_stage(GLenum type, const char* source, GLuint& shader) {
  // The id is stored even if compiling then fails, so Release still deletes the shader.
  shader = glCreateShader(type);
  if (shader == 0) {
    std::fputs(type == GL_VERTEX_SHADER ? "ERROR: failed creating vertex shader\n"
                                        : "ERROR: failed creating fragment shader\n",
               stderr);
    return false;
  }
  GL_CHECK(glShaderSource(shader, 1, &source, nullptr));
  GL_CHECK(glCompileShader(shader));
  return shader_compiled(shader);
}

}  // namespace

bool shader_compiled(GLuint shader) {
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == 0) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // A negative length is treated as 0, so the allocation below is never sized from a negative
    // value.
    if (length < 0) length = 0;
    // One byte more, zeroed: a driver that reports no log still leaves a
    // terminated (empty) text.
    std::unique_ptr<char[]> log(new char[static_cast<size_t>(length) + 1]());
    if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.get());
    std::fprintf(stderr, "ERROR: failed compiling shader\ndetails: %s\n", log.get());
  }
  // Returns true only for GL_TRUE (1).
  return status == 1;
}

ShaderProgram::~ShaderProgram() { Release(); }

void ShaderProgram::Release() {
  // Without a context, the ids are forgotten but no GL calls are made.
  if (gl_has_context()) {
    if (m_program != 0) GL_CHECK(glDeleteProgram(m_program));
    if (m_vertexShader != 0) GL_CHECK(glDeleteShader(m_vertexShader));
    if (m_fragmentShader != 0) GL_CHECK(glDeleteShader(m_fragmentShader));
  }
  m_program = 0;
  m_vertexShader = 0;
  m_fragmentShader = 0;
  m_attributes.clear();
  m_uniforms.clear();
}

bool ShaderProgram::Build(const char* vertexSource, const char* fragmentSource, int attributeCount,
                          const char* const* attributeNames, int uniformCount,
                          const char* const* uniformNames) {
  // Starting from Release keeps a rebuild from leaking the previous objects. It also empties the
  // location vectors, which would otherwise grow and shift every slot.
  Release();
  if (!compile_stage(GL_VERTEX_SHADER, vertexSource, m_vertexShader)) return false;
  if (!compile_stage(GL_FRAGMENT_SHADER, fragmentSource, m_fragmentShader)) return false;

  m_program = glCreateProgram();
  if (m_program == 0) {
    std::fputs("ERROR: failed creating program\n", stderr);
    return false;
  }
  GL_CHECK(glAttachShader(m_program, m_vertexShader));
  GL_CHECK(glAttachShader(m_program, m_fragmentShader));
  GL_CHECK(glLinkProgram(m_program));
  GL_CHECK(glDetachShader(m_program, m_fragmentShader));
  // A program keeps its linked code after detaching; the shader objects themselves are deleted in
  // Release.
  GL_CHECK(glDetachShader(m_program, m_vertexShader));

  for (int i = 0; i < attributeCount; ++i) {
    // Names the linker dropped as unused also give -1, the same as names the program lacks.
    m_attributes.push_back(glGetAttribLocation(m_program, attributeNames[i]));
  }
  for (int i = 0; i < uniformCount; ++i) {
    m_uniforms.push_back(glGetUniformLocation(m_program, uniformNames[i]));
  }
  glUseProgram(0);
  // The location lookups are not wrapped in GL_CHECK. A failed link makes them raise
  // GL_INVALID_OPERATION, and that error surfaces here as false when any names were looked up.
  return glGetError() == GL_NO_ERROR;
}

bool build_color_program(ShaderProgram& program, bool withMvp) {
  static const char* const attributes[] = {"a_vertex", "a_color"};
  static const char* const uniforms[] = {"u_mvp"};
  // Without u_mvp, m_uniforms stays empty, so slot kColorUniformMvp does not exist.
  return program.Build(withMvp ? kColorVertexSource : kColorVertexSourceNoMvp, kColorFragmentSource, 2,
                       attributes, withMvp ? 1 : 0, uniforms);
}
