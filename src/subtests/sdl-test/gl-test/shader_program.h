// GLSL ES programs of the test application kit.
#pragma once

#include <GLES2/gl2.h>

#include <vector>

class ShaderProgram {
 public:
  ShaderProgram() = default;
  ~ShaderProgram();
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  // Compiles both stages, links them and looks up the named attribute and
  // uniform locations (-1 for a name the program lacks), in the order given.
  // Compile failures are written on standard error and return false; a link
  // failure shows up through the GL checks of the calls that follow.
  bool Build(const char* vertexSource, const char* fragmentSource, int attributeCount,
             const char* const* attributeNames, int uniformCount, const char* const* uniformNames);

  // Deletes program and shaders (when there is a context to delete them in)
  // and forgets the locations.
  void Release();

  GLuint m_program = 0;
  GLuint m_vertexShader = 0;
  GLuint m_fragmentShader = 0;
  std::vector<GLint> m_attributes;
  std::vector<GLint> m_uniforms;
};

// Sources of the kit's programs (GLSL ES 1.00).
// Colour program: attributes "a_vertex" (vec2), "a_color" (vec3); uniform "u_mvp".
extern const char* const kColorVertexSource;
// The same without "u_mvp": positions pass through unchanged.
extern const char* const kColorVertexSourceNoMvp;
extern const char* const kColorFragmentSource;
// Text program: attributes "a_vertex", "a_uv", "a_rgb"; uniforms "u_tx", "u_mvp".
extern const char* const kTextVertexSource;
extern const char* const kTextFragmentSource;

// Positions of the colour program's names in m_attributes and m_uniforms.
constexpr int kColorAttribVertex = 0;
constexpr int kColorAttribColor = 1;
constexpr int kColorUniformMvp = 0;

// Reads the compile status of `shader`. A failed compile writes "ERROR: failed
// compiling shader" and the compiler's log (empty when it reports none).
// True when the shader compiled.
bool shader_compiled(GLuint shader);

// Builds the colour program, with or without the "u_mvp" matrix.
bool build_color_program(ShaderProgram& program, bool withMvp);
