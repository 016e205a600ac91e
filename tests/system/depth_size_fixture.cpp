// an image whose depth buffer is not its frame's size, one float short,
// for the refusals of vt-depth and vtcon --grab-depth
extern const int FRAME_W = 4, FRAME_H = 4;
float gpu_depth[FRAME_W * FRAME_H - 1];

int main()
{
	return (int)gpu_depth[0];
}
